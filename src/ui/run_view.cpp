#include "ui/run_view.hpp"

#include <algorithm>

namespace server_setup::ui {
namespace {

const char* const progress_value = "::run_progress";
// The pane is redrawn at most this often: output that comes faster waits for the next redraw.
constexpr int redraw_interval_ms = 50;
// tk_messageBox's one toplevel; destroying it makes the box return its cancel answer, "no".
const char* const message_box = ".__tk__messagebox";

}  // namespace

RunView::RunView(tk::Interp& interp, const std::string& path, std::function<void()> stop)
    : label(path + ".step"),
      bar(path + ".bar"),
      output(path + ".output"),
      stop_button(path + ".stop"),
      interp_(interp),
      path_(path),
      stop_(std::move(stop)) {
    interp_.call({"ttk::frame", path_});
    interp_.call({"ttk::label", label, "-anchor", "w"});
    // A long ending ("Setup stopped at step 1 of 5: ...") at a high dpi is wider than the column.
    label_wrap_.emplace(interp_, label);
    interp_.set_var(progress_value, "0");
    interp_.call({"ttk::progressbar", bar, "-mode", "determinate", "-maximum", 100, "-variable",
                  progress_value});
    // Read-only, but selectable and copyable; Tab passes it by on the way to "Stop".
    interp_.call({"text", output, "-height", 10, "-wrap", "char", "-state", "disabled",
                  "-takefocus", 0, "-font", "TkFixedFont", "-borderwidth", 0, "-highlightthickness",
                  0});
    // Tk's Text moves 50 px a notch, a line and a half at 192 dpi: three lines, as the form.
    // Fixed scripts of ours, %W the pane and %D the wheel's delta.
    for (const auto& [event, script] :
         {std::pair{"<Button-4>", "%W yview scroll -3 units; break"},
          std::pair{"<Button-5>", "%W yview scroll 3 units; break"},
          std::pair{"<MouseWheel>", "%W yview scroll [expr {%D > 0 ? -3 : 3}] units; break"}}) {
        interp_.call({"bind", output, event, script});
    }
    handlers_.push_back(interp_.create_command([this](const auto&) { on_stop(); }));
    interp_.call({"ttk::button", stop_button, "-text", "Stop", "-state", "disabled", "-command",
                  handlers_.back().name()});
    interp_.call({"pack", label, "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({0, 5})});
    interp_.call({"pack", bar, "-fill", "x", "-padx", 5});
    interp_.call({"pack", stop_button, "-side", "bottom", "-pady", 5});
    interp_.call({"pack", output, "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({5, 0})});
}

void RunView::begin(StopQuestion question) {
    question_ = std::move(question);
    console_.take();
    redraw_.reset();
    interp_.set_var(progress_value, "0");
    interp_.call({label, "configure", "-text", ""});
    edit_output({"delete", "1.0", "end"});
}

void RunView::update_theme(bool dark_mode) {
    // A classic widget: the themes' TEntry colours, set here.
    interp_.call({output, "configure", "-background", dark_mode ? "#3C3F41" : "#ffffff",
                  "-foreground", dark_mode ? "#E0E0E0" : "#000000", "-insertbackground",
                  dark_mode ? "#E0E0E0" : "#000000"});
}

void RunView::step_started(int number, int count, std::string_view name) {
    interp_.call({label, "configure", "-text",
                  "Step " + std::to_string(number) + " of " + std::to_string(count) + ": " +
                      std::string(name)});
}

void RunView::task_started(std::string_view name) {
    interp_.call({label, "configure", "-text", std::string(name)});
}

void RunView::progress(int percent) {
    interp_.set_var(progress_value, std::to_string(percent));
}

void RunView::command_started() {
    command_running_ = true;
    interp_.call({stop_button, "state", "!disabled"});
}

void RunView::command_output(std::string_view bytes) {
    console_.feed(bytes);
    if (!redraw_)
        redraw_ = std::make_unique<tk::Timer>(redraw_interval_ms, [this] { show_output(); });
}

void RunView::command_ended() {
    command_running_ = false;
    interp_.call({stop_button, "state", "disabled"});
    show_output();
    // The question is about a command that is gone: it goes, and its answer counts for nothing.
    if (question_open_) interp_.call({"destroy", message_box});
}

void RunView::run_ended(std::string_view how) {
    interp_.call({label, "configure", "-text", std::string(how)});
}

void RunView::on_stop() {
    if (!command_running_ || question_open_) return;
    question_open_ = true;
    std::string answer;
    try {
        answer = interp_.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-default",
                               "no", "-title", question_.title, "-message", question_.message});
    } catch (...) {
        question_open_ = false;
        throw;
    }
    question_open_ = false;
    if (answer == "yes" && command_running_) stop_();
}

void RunView::stop_without_asking() {
    if (command_running_) stop_();
}

// The pane follows the output while its end is in view, as a terminal does; scrolled away, it
// stays where it is (the text widget keeps its top line as lines above it go).
void RunView::show_output() {
    redraw_.reset();
    if (!console_.has_edit()) return;
    const bool following = end_in_view();
    ConsoleText::Edit edit = console_.take();
    if (edit.drop == ConsoleText::Drop::everything) edit_output({"delete", "1.0", "end"});
    if (edit.drop == ConsoleText::Drop::last_line) {
        edit_output({"delete", "end-1c linestart", "end-1c"});
    }
    edit_output({"insert", "end", edit.text});
    // The pane's last line is the one being written, after the last line break.
    int lines = std::stoi(interp_.call({output, "index", "end-1c"}));
    int dropped = std::max(0, lines - static_cast<int>(console_.kept_lines()));
    if (dropped > 0) edit_output({"delete", "1.0", std::to_string(dropped + 1) + ".0"});
    if (following) interp_.call({output, "see", "end"});
}

bool RunView::end_in_view() {
    // "first last", as fractions; last is 1.0 once the end is in view. Read as text: the
    // decimal point is Tcl's whatever the locale.
    const std::string view = interp_.call({output, "yview"});
    return view.substr(view.find(' ') + 1).starts_with('1');
}

void RunView::edit_output(const std::vector<tk::Obj>& edit) {
    interp_.call({output, "configure", "-state", "normal"});
    std::vector<tk::Obj> words{output};
    words.insert(words.end(), edit.begin(), edit.end());
    interp_.call(words);
    interp_.call({output, "configure", "-state", "disabled"});
}

}  // namespace server_setup::ui
