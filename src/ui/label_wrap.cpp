#include "ui/label_wrap.hpp"

#include <algorithm>

namespace server_setup::ui {

LabelWrap::LabelWrap(tk::Interp& interp, std::string label)
    : interp_(interp),
      label_(std::move(label)),
      margin_(std::stoi(interp_.call({"winfo", "reqwidth", label_}))),
      on_configure_(interp_.create_command([this](const auto&) { wrap(); })) {
    interp_.call({"bind", label_, "<Configure>", on_configure_.name()});
}

void LabelWrap::wrap() {
    const int width = std::stoi(interp_.call({"winfo", "width", label_}));
    if (width <= 1) return;  // not laid out yet
    const std::string wrap = std::to_string(std::max(1, width - margin_));
    // Unchanged, it would ask for a new layout that configures the label again.
    if (interp_.call({label_, "cget", "-wraplength"}) != wrap) {
        interp_.call({label_, "configure", "-wraplength", wrap});
        if (most_lines_ > 0) show_text();
    }
}

void LabelWrap::set_text(std::string text, int most_lines, size_t heading) {
    text_ = std::move(text);
    most_lines_ = most_lines;
    heading_ = std::min(heading, text_.size());
    show_text();
}

// The label's own font, else its style's, else the default.
std::string LabelWrap::font() {
    if (std::string own = interp_.call({label_, "cget", "-font"}); !own.empty()) return own;
    std::string style = interp_.call({label_, "cget", "-style"});
    if (style.empty()) style = interp_.call({"winfo", "class", label_});
    std::string styled = interp_.call({"ttk::style", "lookup", style, "-font"});
    return styled.empty() ? "TkDefaultFont" : styled;
}

// The lines the label's text takes, from the height it asks for: a label asks for it as soon as
// its text changes.
int LabelWrap::lines_taken() {
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(interp_.call(question));
    };
    const int line = number({"font", "metrics", font(), "-linespace"});
    return number({"winfo", "reqheight", label_}) / std::max(1, line);
}

// A UTF-8 text cut at character boundaries: its start of about `bytes`, and its end.
namespace {

size_t back_to_character(const std::string& text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// Where the start ends: at a space within the last few characters, else where it must.
size_t start_cut(const std::string& text, size_t bytes) {
    const size_t space = text.rfind(' ', bytes);
    if (space != std::string::npos && space > 0 && bytes - space < 8) return space;
    return back_to_character(text, bytes);
}

// Where the end begins: after a space within the next few characters, else where it must.
size_t end_cut(const std::string& text, size_t from) {
    const size_t space = text.find(' ', from);
    if (space != std::string::npos && space - from < 8) return space + 1;
    return back_to_character(text, from);
}

}  // namespace

// A cut text keeps its heading, the start of the rest (what it is about: "permission denied
// …") and most of all its end, where an error's last cause is; the middle goes.
void LabelWrap::show_text() {
    interp_.call({label_, "configure", "-text", text_});
    if (most_lines_ == 0 || lines_taken() <= most_lines_) return;
    auto kept = [&](size_t bytes) {
        // Little room goes to the end alone.
        const size_t start_bytes = bytes >= 60 ? bytes / 3 : 0;
        const size_t start =
            heading_ + (start_bytes == 0 ? 0 : start_cut(text_.substr(heading_), start_bytes));
        const size_t end = end_cut(text_, std::max(start, text_.size() - (bytes - start_bytes)));
        return text_.substr(0, start) + (start > heading_ ? " " : "") + "\u2026 " +
               text_.substr(end);
    };
    size_t fits = 0, too_long = text_.size() - heading_;
    while (too_long - fits > 1) {
        const size_t middle = (fits + too_long) / 2;
        interp_.call({label_, "configure", "-text", kept(middle)});
        (lines_taken() <= most_lines_ ? fits : too_long) = middle;
    }
    interp_.call({label_, "configure", "-text", kept(fits)});
}

}  // namespace server_setup::ui
