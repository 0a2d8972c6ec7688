// Keeps a label's text wrapped at the width the label is given: a label draws no more of its
// text than its width, which at a high dpi or in a narrow window is less than the text's line.
// A text given through it may be held to a number of lines, cut with "…" where it is longer.
#pragma once

#include <string>

#include "tk/interp.hpp"

namespace server_setup::ui {

class LabelWrap {
  public:
    // `label` exists, with no text yet: what it adds around its text is read now. It should fill
    // its row, so that its width says what it was given.
    LabelWrap(tk::Interp& interp, std::string label);
    LabelWrap(const LabelWrap&) = delete;
    LabelWrap& operator=(const LabelWrap&) = delete;

    // Shows `text`, cut to `most_lines` at the label's width, then and as it changes; 0 holds
    // it to no number of lines. Its first `heading` bytes are never cut.
    void set_text(std::string text, int most_lines, size_t heading = 0);

  private:
    void wrap();
    void show_text();
    int lines_taken();
    std::string font();

    tk::Interp& interp_;
    std::string label_;
    int margin_;  // px
    int most_lines_ = 0;
    size_t heading_ = 0;
    std::string text_;
    tk::Command on_configure_;
};

}  // namespace server_setup::ui
