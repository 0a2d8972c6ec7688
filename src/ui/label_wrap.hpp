// Keeps a label's text wrapped at the width the label is given: a label draws no more of its
// text than its width, which at a high dpi or in a narrow window is less than the text's line.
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

  private:
    void wrap();

    tk::Interp& interp_;
    std::string label_;
    int margin_;  // px
    tk::Command on_configure_;
};

}  // namespace server_setup::ui
