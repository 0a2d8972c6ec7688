#include "ui/console_pane.hpp"

#include <algorithm>

namespace server_setup::ui {
namespace {

// Output that comes faster than this waits for the next redraw.
constexpr int redraw_interval_ms = 50;

}  // namespace

ConsolePane::ConsolePane(tk::Interp& interp, std::string path, const std::vector<tk::Obj>& options,
                         std::size_t kept_lines)
    : path(std::move(path)), interp_(interp), console_(kept_lines) {
    std::vector<tk::Obj> creation{"text",
                                  this->path,
                                  "-wrap",
                                  "char",
                                  "-state",
                                  "disabled",
                                  "-takefocus",
                                  0,
                                  "-font",
                                  "TkFixedFont",
                                  "-borderwidth",
                                  0,
                                  "-highlightthickness",
                                  0};
    creation.insert(creation.end(), options.begin(), options.end());
    interp_.call(creation);
    // Tk's Text moves 50 px a notch, a line and a half at 192 dpi: three lines, as the form.
    // Fixed scripts of ours, %W the pane and %D the wheel's delta.
    for (const auto& [event, script] :
         {std::pair{"<Button-4>", "%W yview scroll -3 units; break"},
          std::pair{"<Button-5>", "%W yview scroll 3 units; break"},
          std::pair{"<MouseWheel>", "%W yview scroll [expr {%D > 0 ? -3 : 3}] units; break"}}) {
        interp_.call({"bind", this->path, event, script});
    }
}

void ConsolePane::feed(std::string_view bytes) {
    console_.feed(bytes);
    if (!redraw_)
        redraw_ = std::make_unique<tk::Timer>(redraw_interval_ms, [this] { show_output(); });
}

void ConsolePane::clear() {
    console_.take();
    redraw_.reset();
    edit({"delete", "1.0", "end"});
}

void ConsolePane::update_theme(bool dark_mode) {
    // A classic widget: the themes' TEntry colours, set here.
    interp_.call({path, "configure", "-background", dark_mode ? "#3C3F41" : "#ffffff",
                  "-foreground", dark_mode ? "#E0E0E0" : "#000000", "-insertbackground",
                  dark_mode ? "#E0E0E0" : "#000000"});
}

// The pane follows the output while its end is in view, as a terminal does; scrolled away, it
// stays where it is (the text widget keeps its top line as lines above it go).
void ConsolePane::show_output() {
    redraw_.reset();
    if (!console_.has_edit()) return;
    const bool following = end_in_view();
    ConsoleText::Edit taken = console_.take();
    if (taken.drop == ConsoleText::Drop::everything) edit({"delete", "1.0", "end"});
    if (taken.drop == ConsoleText::Drop::last_line) edit({"delete", "end-1c linestart", "end-1c"});
    edit({"insert", "end", taken.text});
    // The pane's last line is the one being written, after the last line break.
    int lines = std::stoi(interp_.call({path, "index", "end-1c"}));
    int dropped = std::max(0, lines - static_cast<int>(console_.kept_lines()));
    if (dropped > 0) edit({"delete", "1.0", std::to_string(dropped + 1) + ".0"});
    if (following) interp_.call({path, "see", "end"});
}

bool ConsolePane::end_in_view() {
    // "first last", as fractions; last is 1.0 once the end is in view. Read as text: the
    // decimal point is Tcl's whatever the locale.
    const std::string view = interp_.call({path, "yview"});
    return view.substr(view.find(' ') + 1).starts_with('1');
}

void ConsolePane::edit(const std::vector<tk::Obj>& words) {
    interp_.call({path, "configure", "-state", "normal"});
    std::vector<tk::Obj> call{path};
    call.insert(call.end(), words.begin(), words.end());
    interp_.call(call);
    interp_.call({path, "configure", "-state", "disabled"});
}

}  // namespace server_setup::ui
