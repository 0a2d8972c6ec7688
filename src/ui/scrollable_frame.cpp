#include "ui/scrollable_frame.hpp"

namespace server_setup::ui {

ScrollableFrame::ScrollableFrame(tk::Interp& interp, std::string path,
                                 const std::vector<tk::Obj>& options)
    : canvas(path + ".canvas"),
      scrollbar(path + ".scrollbar"),
      scrollable_frame(path + ".canvas.content"),
      interp_(interp),
      path_(std::move(path)) {
    std::vector<tk::Obj> words{"ttk::frame", path_};
    words.insert(words.end(), options.begin(), options.end());
    interp_.call(words);
    interp_.call({"canvas", canvas, "-borderwidth", 0, "-highlightthickness", 0});
    interp_.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
                  tk::Obj::list({canvas, "yview"})});
    interp_.call({"ttk::frame", scrollable_frame});
    interp_.call({canvas, "configure", "-yscrollcommand", tk::Obj::list({scrollbar, "set"})});
    window_id_ = interp_.call(
        {canvas, "create", "window", 0, 0, "-window", scrollable_frame, "-anchor", "nw"});

    tk::Command frame_configured =
        interp_.create_command([this](const auto&) { on_frame_configure(); });
    interp_.call({"bind", scrollable_frame, "<Configure>", frame_configured.name()});
    tk::Command canvas_configured =
        interp_.create_command([this](const std::vector<std::string>& args) {
            on_canvas_configure(std::stoi(args.at(0)));
        });
    interp_.call({"bind", canvas, "<Configure>", canvas_configured.name() + " %w"});
    handlers_.push_back(std::move(frame_configured));
    handlers_.push_back(std::move(canvas_configured));

    // The scrollbar first: pack serves widgets in packing order, and the canvas asks for its
    // default 10c, more than the column holds at a high dpi or in a narrow window, which would
    // leave the scrollbar nothing. The canvas takes the rest either way.
    interp_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    interp_.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
}

void ScrollableFrame::on_frame_configure() {
    std::string bounds = interp_.call({canvas, "bbox", "all"});
    interp_.call({canvas, "configure", "-scrollregion", bounds});
}

void ScrollableFrame::on_canvas_configure(int width) {
    interp_.call({canvas, "itemconfigure", window_id_, "-width", width});
}

void ScrollableFrame::update_theme(bool dark_mode) {
    interp_.call({canvas, "configure", "-background", dark_mode ? "#2E2E2E" : "#f0f0f0"});
}

}  // namespace server_setup::ui
