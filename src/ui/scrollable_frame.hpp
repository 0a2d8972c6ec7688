// A themed frame whose content column, `scrollable_frame`, scrolls vertically inside a canvas
// and always spans the canvas's visible width. Only the scrollbar scrolls it.
#pragma once

#include <string>
#include <vector>

#include "tk/interp.hpp"

namespace server_setup::ui {

class ScrollableFrame {
  public:
    // Creates the ttk::frame `path`; `options` go to it unchanged.
    ScrollableFrame(tk::Interp& interp, std::string path, const std::vector<tk::Obj>& options = {});
    ScrollableFrame(const ScrollableFrame&) = delete;
    ScrollableFrame& operator=(const ScrollableFrame&) = delete;

    void on_canvas_configure(int width);
    void update_theme(bool dark_mode);

    const std::string& path() const { return path_; }
    const std::string canvas;
    const std::string scrollbar;
    const std::string scrollable_frame;

  private:
    void on_frame_configure();

    tk::Interp& interp_;
    std::string path_;
    std::string window_id_;
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
