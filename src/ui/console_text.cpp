#include "ui/console_text.hpp"

#include <algorithm>
#include <utility>

namespace server_setup::ui {
namespace {

constexpr std::string_view replacement = "\uFFFD";
// A line longer than this many bytes keeps only its end, so that a flood with no line
// breaks cannot grow the batch without bound.
constexpr std::size_t kept_bytes = 1 << 20;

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

}  // namespace

void ConsoleText::feed(std::string_view bytes) {
    std::string input = std::exchange(incomplete_, "");
    input.append(bytes);
    std::string_view rest = input;
    std::string decoded;
    decoded.reserve(rest.size());
    while (!rest.empty()) {
        // ASCII, most of any output, goes over in runs.
        auto non_ascii = std::find_if(rest.begin(), rest.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        std::size_t run = static_cast<std::size_t>(non_ascii - rest.begin());
        decoded.append(rest.substr(0, run));
        rest.remove_prefix(run);
        if (rest.empty()) break;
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

void ConsoleText::append_decoded(std::string_view utf8) {
    while (!utf8.empty()) {
        // find_first_of would search the set once for every character.
        auto end =
            std::find_if(utf8.begin(), utf8.end(), [](char c) { return c == '\r' || c == '\n'; });
        std::size_t control = end == utf8.end() ? std::string_view::npos
                                                : static_cast<std::size_t>(end - utf8.begin());
        std::string_view text = utf8.substr(0, control);
        if (!text.empty()) {
            if (line_rewrite_) rewrite_line();
            edit_.text.append(text);
        }
        if (control == std::string_view::npos) return;
        if (utf8[control] == '\r') {
            line_rewrite_ = true;
        } else {
            line_rewrite_ = false;
            edit_.text += '\n';
            ++newlines_;
        }
        utf8.remove_prefix(control + 1);
    }
}

// The line being written starts after the batch's last line break, or in the pane.
void ConsoleText::rewrite_line() {
    line_rewrite_ = false;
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
        cut = edit_.text.size() - kept_bytes;
        while (cut < edit_.text.size() &&
               is_continuation(static_cast<unsigned char>(edit_.text[cut])))
            ++cut;
        newlines_ = static_cast<std::size_t>(
            std::count(edit_.text.begin() + static_cast<long>(cut), edit_.text.end(), '\n'));
    }
    if (cut == 0) return;
    edit_.text.erase(0, cut);
    edit_.drop = Drop::everything;
}

ConsoleText::Edit ConsoleText::take() {
    newlines_ = 0;
    return std::exchange(edit_, Edit{});
}

}  // namespace server_setup::ui
