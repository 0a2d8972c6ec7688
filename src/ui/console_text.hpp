// What a read-only pane shows of a command's output: UTF-8, with U+FFFD for bytes that are
// not; a carriage return rewrites the line it ends, as git draws its progress; only the last
// lines are kept. Bytes come in as read, edits of the pane's end go out in batches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server_setup::ui {

class ConsoleText {
  public:
    explicit ConsoleText(std::size_t kept_lines = 2000) : kept_lines_(kept_lines) {}

    void feed(std::string_view bytes);

    // What the pane must drop at its end before the text is appended.
    enum class Drop { nothing, last_line, everything };
    struct Edit {
        Drop drop = Drop::nothing;
        std::string text;
        bool operator==(const Edit&) const = default;
    };
    // Everything fed since the last take, as one edit.
    Edit take();
    bool has_edit() const { return edit_.drop != Drop::nothing || !edit_.text.empty(); }
    std::size_t kept_lines() const { return kept_lines_; }

  private:
    void append_decoded(std::string_view utf8);
    void rewrite_line();
    void keep_last_lines();

    std::size_t kept_lines_;
    std::string incomplete_;     // the start of a character that the next read completes
    bool line_rewrite_ = false;  // a carriage return ended the line: what comes next replaces it
    std::size_t newlines_ = 0;   // in edit_.text
    Edit edit_;
};

}  // namespace server_setup::ui
