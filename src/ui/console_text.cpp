#include "ui/console_text.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

namespace server_setup::ui {
namespace {

constexpr std::string_view replacement = "\uFFFD";
constexpr std::string_view cut_mark = "\u2026";
constexpr char escape = '\x1B';
// A batch keeps at most this many bytes of its end: long lines, each at its own bound, still
// add up.
constexpr std::size_t kept_bytes = 1 << 20;
// Undecoded bytes held at most: more is decoded at once, so memory stays bounded.
constexpr std::size_t pending_bytes = 1 << 18;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of `bytes`: 0 when it is not
// one, -1 when `bytes` ends before it could be told.
int character_length(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    int length = lead < 0x80   ? 1
                 : lead < 0xC2 ? 0
                 : lead < 0xE0 ? 2
                 : lead < 0xF0 ? 3
                 : lead < 0xF5 ? 4
                               : 0;
    if (length <= 1) return length;
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size()) return -1;
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(byte)) return 0;
        // No overlong form, no surrogate, nothing past U+10FFFF.
        if (i == 1 && ((lead == 0xE0 && byte < 0xA0) || (lead == 0xED && byte > 0x9F) ||
                       (lead == 0xF0 && byte < 0x90) || (lead == 0xF4 && byte > 0x8F))) {
            return 0;
        }
    }
    return length;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where `text` starts to hold its last `bytes`, moved on to the start of a character.
std::size_t start_of_last(std::string_view text, std::size_t bytes) {
    std::size_t cut = text.size() - std::min(bytes, text.size());
    while (cut < text.size() && is_continuation(static_cast<unsigned char>(text[cut]))) ++cut;
    return cut;
}

}  // namespace

// After a line break nothing of what came before it is still under way: no escape sequence
// (none crosses a line break), no character, no line. So a read that alone holds more lines than
// the pane keeps starts over at its last ones.
ConsoleText::LastLines ConsoleText::last_lines(std::string_view bytes) const {
    std::size_t found = 0;
    for (std::size_t end = bytes.size(); end > 0; --end) {
        const void* at = ::memrchr(bytes.data(), '\n', end);
        if (at == nullptr) break;
        end = static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data()) + 1;
        if (++found == kept_lines_) return {end, found};
    }
    return {0, found};
}

// Bytes wait undecoded until the edit is taken, a few times a second: a flood that comes in
// many reads is decoded only as far as the pane keeps it.
void ConsoleText::feed(std::string_view bytes) {
    LastLines last = last_lines(bytes);
    if (last.start > 0) {
        drop_all_before_pending();
        pending_.assign(bytes.substr(last.start));
        pending_newlines_ = kept_lines_ - 1;
    } else {
        pending_.append(bytes);
        pending_newlines_ += last.newlines;
        if (pending_newlines_ >= kept_lines_) {
            const std::size_t start = last_lines(pending_).start;
            drop_all_before_pending();
            pending_.erase(0, start);
            pending_newlines_ = kept_lines_ - 1;
        }
    }
    if (pending_.size() > pending_bytes) decode_pending();
}

// The pending bytes alone fill the pane, from a line's start: a line break resets all decoding
// state, so what came before them can go whole.
void ConsoleText::drop_all_before_pending() {
    incomplete_.clear();
    escape_ = Escape::none;
    line_rewrite_ = line_cut_ = false;
    line_.clear();
    blanks_.clear();
    edit_ = Edit{Drop::everything, ""};
    newlines_ = 0;
}

void ConsoleText::decode_pending() {
    if (pending_.empty()) return;
    const std::string pending = std::exchange(pending_, std::string());
    pending_newlines_ = 0;
    std::string_view bytes = pending;
    auto special = [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == escape; };
    // Most output is plain ASCII, which needs no decoding.
    if (incomplete_.empty() && escape_ == Escape::none &&
        std::find_if(bytes.begin(), bytes.end(), special) == bytes.end()) {
        append_decoded(bytes);
        keep_last_lines();
        return;
    }
    std::string input = std::exchange(incomplete_, "");
    input.append(bytes);
    std::string_view rest = input;
    std::string decoded;
    decoded.reserve(rest.size());
    while (!rest.empty()) {
        if (escape_ != Escape::none && skip_escape(rest.front())) {
            rest.remove_prefix(1);
            continue;
        }
        // ASCII goes over in runs.
        std::size_t run = static_cast<std::size_t>(std::find_if(rest.begin(), rest.end(), special) -
                                                   rest.begin());
        decoded.append(rest.substr(0, run));
        rest.remove_prefix(run);
        if (rest.empty()) break;
        if (rest.front() == escape) {
            escape_ = Escape::started;
            rest.remove_prefix(1);
            continue;
        }
        int length = character_length(rest);
        if (length < 0) {
            incomplete_ = rest;
            break;
        }
        if (length == 0) {
            decoded += replacement;
            rest.remove_prefix(1);
        } else {
            decoded.append(rest.substr(0, static_cast<std::size_t>(length)));
            rest.remove_prefix(static_cast<std::size_t>(length));
        }
    }
    append_decoded(decoded);
    keep_last_lines();
}

// Whether `byte` belongs to the escape sequence under way; one that does not ends it unseen.
// An OSC ends at BEL or ESC \, and also at a line break, so that one left open cannot hide
// the rest of the output.
bool ConsoleText::skip_escape(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    switch (escape_) {
        case Escape::started:
            escape_ = byte == '[' ? Escape::csi : byte == ']' ? Escape::osc : Escape::none;
            return escape_ != Escape::none;
        case Escape::csi:
            if (value >= 0x20 && value <= 0x3F) return true;
            escape_ = Escape::none;
            return value >= 0x40 && value <= 0x7E;  // the final byte
        case Escape::osc:
            if (byte == '\a') escape_ = Escape::none;
            if (byte == escape) escape_ = Escape::osc_ending;
            if (byte != '\n') return true;
            escape_ = Escape::none;
            return false;
        case Escape::osc_ending:
            escape_ = byte == '\\' ? Escape::none : Escape::started;
            return byte == '\\' || skip_escape(byte);
        case Escape::none:
            break;
    }
    return false;
}

void ConsoleText::append_decoded(std::string_view utf8) {
    while (!utf8.empty()) {
        // find_first_of would search the set once for every character.
        auto end =
            std::find_if(utf8.begin(), utf8.end(), [](char c) { return c == '\r' || c == '\n'; });
        std::size_t control = end == utf8.end() ? std::string_view::npos
                                                : static_cast<std::size_t>(end - utf8.begin());
        std::string_view text = utf8.substr(0, control);
        const bool ends_here = control != std::string_view::npos && utf8[control] == '\n';
        if (!text.empty()) append_to_line(text, ends_here);
        if (control == std::string_view::npos) return;
        if (utf8[control] == '\r') {
            line_rewrite_ = true;
            blanks_.clear();  // what follows replaces them, or the line ends
        } else {
            end_line();
        }
        utf8.remove_prefix(control + 1);
    }
}

// Blanks at the end wait for what follows them: git pads its "remote:" lines with spaces,
// which would wrap to an empty line.
void ConsoleText::append_to_line(std::string_view text, bool line_ends) {
    if (line_rewrite_) rewrite_line();
    auto last = std::find_if_not(text.rbegin(), text.rend(), is_blank);
    std::size_t shown = static_cast<std::size_t>(text.rend() - last);
    if (shown > 0) {
        if (blanks_.empty()) {
            append_visible(text.substr(0, shown), line_ends);
        } else {
            append_visible(std::exchange(blanks_, "").append(text.substr(0, shown)), line_ends);
        }
    }
    blanks_.append(text.substr(shown));
    if (blanks_.size() > kept_line_bytes_) {
        // They alone fill what the line shows, should anything follow them.
        blanks_.erase(0, blanks_.size() - kept_line_bytes_);
        line_.clear();
        line_cut_ = true;
    }
}

// A line within its bound goes on as it is; past it, the pane's line is redrawn as its end.
// Only a line that goes on past this read needs its end kept.
void ConsoleText::append_visible(std::string_view text, bool line_ends) {
    if (!line_cut_ && line_.size() + text.size() <= kept_line_bytes_) {
        edit_.text.append(text);
        if (!line_ends) line_.append(text);
        return;
    }
    line_.append(text);
    line_.erase(0, start_of_last(line_, kept_line_bytes_));
    line_cut_ = true;
    rewrite_line();
    edit_.text.append(cut_mark);
    edit_.text.append(line_);
}

void ConsoleText::end_line() {
    line_rewrite_ = false;
    line_.clear();
    line_cut_ = false;
    blanks_.clear();
    edit_.text += '\n';
    ++newlines_;
}

// The line being written starts after the batch's last line break, or in the pane.
void ConsoleText::rewrite_line() {
    if (line_rewrite_) {
        line_rewrite_ = false;
        line_.clear();
        line_cut_ = false;
    }
    std::size_t line_start = edit_.text.rfind('\n');
    if (line_start != std::string::npos) {
        edit_.text.erase(line_start + 1);
    } else {
        edit_.text.clear();
        if (edit_.drop == Drop::nothing) edit_.drop = Drop::last_line;
    }
}

void ConsoleText::keep_last_lines() {
    std::size_t cut = 0;
    if (newlines_ >= kept_lines_) {
        // The batch alone fills the pane: only its last kept_lines_ lines stay.
        std::size_t to_drop = newlines_ - kept_lines_ + 1;
        for (std::size_t at = 0; to_drop > 0; --to_drop) {
            at = edit_.text.find('\n', at) + 1;
            cut = at;
        }
        newlines_ = kept_lines_ - 1;
    }
    if (edit_.text.size() - cut > kept_bytes) {
        cut = start_of_last(edit_.text, kept_bytes);
        newlines_ = static_cast<std::size_t>(
            std::count(edit_.text.begin() + static_cast<long>(cut), edit_.text.end(), '\n'));
    }
    if (cut == 0) return;
    edit_.text.erase(0, cut);
    edit_.drop = Drop::everything;
}

ConsoleText::Edit ConsoleText::take() {
    decode_pending();
    newlines_ = 0;
    return std::exchange(edit_, Edit{});
}

}  // namespace server_setup::ui
