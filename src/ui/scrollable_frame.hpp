// A themed frame whose content column, `scrollable_frame`, scrolls vertically inside a canvas
// and always spans the canvas's visible width. The scrollbar scrolls it, and so do the wheel
// over a widget it follows and the keyboard focus moving to one out of view.
#pragma once

#include <string>
#include <utility>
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
    // The wheel over `widget` scrolls the view, and its taking the focus brings it into view;
    // the same for every widget below it, but for those that scroll on their own (a text).
    void follow(const std::string& widget);

    const std::string& path() const { return path_; }
    const std::string canvas;
    const std::string scrollbar;
    const std::string scrollable_frame;

  private:
    void on_frame_configure();
    void bind_view_tag();
    void on_wheel(int lines);  // down when positive
    void bring_into_view(const std::string& widget);
    std::pair<double, double> view();  // the shown part, as fractions of the content

    tk::Interp& interp_;
    std::string path_;
    std::string window_id_;
    std::string view_tag_;  // the bindings of the widgets it follows
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
