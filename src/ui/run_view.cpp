/*
 * Turns the notices of a run into what its section shows: steps, tasks and the ending share one
 * label, percentages drive the bar, and command output goes to the pane. A flag set when a command
 * starts and cleared when it ends decides whether Stop may act. Stop's question handles events
 * while it waits, so the command can end under it; the answer is therefore checked against that
 * flag again.
 */
#include "ui/run_view.hpp"

namespace server_setup::ui {
namespace {

// The bar is linked to this global variable, so setting it is enough to move the bar.
const char* const progress_value = "::run_progress";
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
    // Tab passes it by on the way to "Stop".
    pane_.emplace(interp_, output, std::vector<tk::Obj>{"-height", 10});
    handlers_.push_back(interp_.create_command([this](const auto&) { on_stop(); }));
    interp_.call({"ttk::button", stop_button, "-text", "Stop", "-state", "disabled", "-command",
                  handlers_.back().name()});
    interp_.call({"pack", label, "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({0, 5})});
    interp_.call({"pack", bar, "-fill", "x", "-padx", 5});
    interp_.call({"pack", stop_button, "-side", "bottom", "-pady", 5});
    interp_.call({"pack", output, "-fill", "x", "-padx", 5, "-pady", tk::Obj::list({5, 0})});
}

// Leaves the Stop button and its flag untouched: they are reset by command_ended(), so this
// belongs between commands.
void RunView::begin(StopQuestion question) {
    question_ = std::move(question);
    pane_->clear();
    interp_.set_var(progress_value, "0");
    interp_.call({label, "configure", "-text", ""});
}

void RunView::update_theme(bool dark_mode) {
    pane_->update_theme(dark_mode);
}

// Shows, say, "Step 2 of 5: " and the name. The text is set directly on the label, so it is
// wrapped but not cut to a number of lines.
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

// A command that can't be stopped leaves the button disabled and the flag false.
void RunView::command_started(bool stoppable) {
    stoppable_running_ = stoppable;
    if (stoppable) interp_.call({stop_button, "state", "!disabled"});
}

void RunView::command_output(std::string_view bytes) {
    pane_->feed(bytes);
}

// The flag is cleared before the question is destroyed, so that on_stop(), once it resumes, finds
// nothing to stop.
void RunView::command_ended() {
    stoppable_running_ = false;
    interp_.call({stop_button, "state", "disabled"});
    pane_->show_output();
    // The question is about a command that is gone: it goes, and its answer counts for nothing.
    if (question_open_) interp_.call({"destroy", message_box});
}

void RunView::run_ended(std::string_view how) {
    interp_.call({label, "configure", "-text", std::string(how)});
}

void RunView::on_stop() {
    if (!stoppable_running_ || question_open_) return;
    question_open_ = true;
    std::string answer;
    try {
        answer = interp_.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-default",
                               "no", "-title", question_.title, "-message", question_.message});
    } catch (...) {
        // Left true, it would make on_stop() ignore each later press.
        question_open_ = false;
        throw;
    }
    question_open_ = false;
    if (answer == "yes" && stoppable_running_) stop_();
}

// An open question is left alone here; command_ended() removes it when the command ends.
void RunView::stop_without_asking() {
    if (stoppable_running_) stop_();
}

}  // namespace server_setup::ui
