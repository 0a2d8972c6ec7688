// What a read-only pane shows of a command's output, as a terminal would: UTF-8, with U+FFFD
// for bytes that are not; a carriage return rewrites the line it ends, as git draws its
// progress; colour and title sequences (CSI, OSC) and the blanks that end a line are not
// drawn; a line longer than a few thousand bytes shows only its end, after a "…"; only the
// last lines are kept. Bytes come in as read, edits of the pane's end go out in batches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server_setup::ui {

class ConsoleText {
  public:
    static constexpr std::size_t default_line_bytes = 4096;

    explicit ConsoleText(std::size_t kept_lines = 2000,
                         std::size_t kept_line_bytes = default_line_bytes)
        : kept_lines_(kept_lines), kept_line_bytes_(kept_line_bytes) {}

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
    bool has_edit() const {
        return edit_.drop != Drop::nothing || !edit_.text.empty() || !pending_.empty();
    }
    std::size_t kept_lines() const { return kept_lines_; }

  private:
    enum class Escape { none, started, csi, osc, osc_ending };
    // Where the last kept_lines_ lines of `bytes` start (0 where it holds fewer), and how many
    // line breaks were counted on the way.
    struct LastLines {
        std::size_t start;
        std::size_t newlines;
    };
    LastLines last_lines(std::string_view bytes) const;
    void drop_all_before_pending();
    void decode_pending();
    bool skip_escape(char byte);
    void append_decoded(std::string_view utf8);
    void append_to_line(std::string_view text, bool line_ends);
    void append_visible(std::string_view text, bool line_ends);
    void end_line();
    void rewrite_line();
    void keep_last_lines();

    std::size_t kept_lines_;
    std::size_t kept_line_bytes_;
    std::string incomplete_;  // the start of a character that the next read completes
    Escape escape_ = Escape::none;
    bool line_rewrite_ = false;  // a carriage return ended the line: what comes next replaces it
    // The line being written: the end of what it draws, whether that is cut (and so drawn after
    // a "…"), and the blanks that it draws only once something follows them.
    std::string line_;
    bool line_cut_ = false;
    std::string blanks_;
    std::size_t newlines_ = 0;  // in edit_.text
    std::string pending_;       // fed, not yet decoded
    std::size_t pending_newlines_ = 0;
    Edit edit_;
};

}  // namespace server_setup::ui
