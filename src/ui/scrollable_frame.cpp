#include "ui/scrollable_frame.hpp"

#include <functional>
#include <string>
#include <vector>

namespace server_setup::ui {
namespace {

constexpr int wheel_lines = 3;  // a notch of the wheel

}  // namespace

ScrollableFrame::ScrollableFrame(tk::Interp& interp, std::string path,
                                 const std::vector<tk::Obj>& options)
    : canvas(path + ".canvas"),
      scrollbar(path + ".scrollbar"),
      scrollable_frame(path + ".canvas.content"),
      interp_(interp),
      path_(std::move(path)),
      view_tag_("ScrollView" + path_) {
    std::vector<tk::Obj> words{"ttk::frame", path_};
    words.insert(words.end(), options.begin(), options.end());
    interp_.call(words);
    // The canvas holds no text item, yet it blinks an insert cursor whenever a field in it has
    // the focus, waking the program every 300 and 600 ms: its own FocusIn comes with theirs.
    interp_.call(
        {"canvas", canvas, "-borderwidth", 0, "-highlightthickness", 0, "-insertofftime", 0});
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
    bind_view_tag();

    // The scrollbar first: pack serves widgets in packing order, and the canvas asks for its
    // default 10c, more than the column holds at a high dpi or in a narrow window, which would
    // leave the scrollbar nothing. The canvas takes the rest either way.
    interp_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    interp_.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
}

// X11 reports the wheel as buttons 4 and 5; other systems as <MouseWheel>, 120 a notch.
void ScrollableFrame::bind_view_tag() {
    const struct {
        const char* event;
        const char* arguments;
        std::function<void(const std::vector<std::string>&)> handler;
    } bindings[] = {
        {"<Button-4>", "", [this](const auto&) { on_wheel(-wheel_lines); }},
        {"<Button-5>", "", [this](const auto&) { on_wheel(wheel_lines); }},
        {"<MouseWheel>", " %D",
         [this](const auto& args) {
             on_wheel(std::stoi(args.at(0)) > 0 ? -wheel_lines : wheel_lines);
         }},
        {"<FocusIn>", " %W", [this](const auto& args) { bring_into_view(args.at(0)); }},
    };
    for (const auto& binding : bindings) {
        handlers_.push_back(interp_.create_command(binding.handler));
        interp_.call(
            {"bind", view_tag_, binding.event, handlers_.back().name() + binding.arguments});
    }
}

void ScrollableFrame::follow(const std::string& widget) {
    if (interp_.call({"winfo", "class", widget}) == "Text") return;
    std::string tags = interp_.call({"bindtags", widget});
    interp_.call({"bindtags", widget, interp_.call({"linsert", tags, "end", view_tag_})});
    std::string children = interp_.call({"winfo", "children", widget});
    int count = std::stoi(interp_.call({"llength", children}));
    for (int i = 0; i < count; ++i) follow(interp_.call({"lindex", children, i}));
}

std::pair<double, double> ScrollableFrame::view() {
    std::string shown = interp_.call({canvas, "yview"});
    return {std::stod(interp_.call({"lindex", shown, 0})),
            std::stod(interp_.call({"lindex", shown, 1}))};
}

void ScrollableFrame::on_wheel(int lines) {
    auto [first, last] = view();
    if (first <= 0 && last >= 1) return;  // the whole form fits
    double height = std::stod(interp_.call({"winfo", "height", scrollable_frame}));
    double line = std::stod(interp_.call({"font", "metrics", "TkDefaultFont", "-linespace"}));
    interp_.call(
        {canvas, "yview", "moveto", tk::Obj(std::to_string(first + lines * line / height))});
}

// Just enough to show the whole widget; one taller than the view shows its top. Measured on
// screen, against the canvas, once what a scroll still has to move is drawn. The ancestors of
// the widget that takes the focus get a FocusIn of their own first (a virtual one): the form's
// column among them, which would scroll to its top.
void ScrollableFrame::bring_into_view(const std::string& widget) {
    if (interp_.call({"focus"}) != widget) return;
    interp_.call({"update", "idletasks"});
    // The idle pass may have closed the window: a close that waited for a run goes then.
    if (interp_.call({"info", "commands", widget}).empty()) return;
    auto number = [&](const char* what, const std::string& w) {
        return std::stod(interp_.call({"winfo", what, w}));
    };
    double top = number("rooty", widget) - number("rooty", canvas);
    double bottom = top + number("height", widget);
    double shift = bottom > number("height", canvas) ? bottom - number("height", canvas) : 0;
    if (top - shift < 0) shift = top;
    double height = number("height", scrollable_frame);
    if (shift == 0 || height <= 1) return;
    interp_.call(
        {canvas, "yview", "moveto", tk::Obj(std::to_string(view().first + shift / height))});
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
