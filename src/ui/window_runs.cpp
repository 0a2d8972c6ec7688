#include "ui/window_runs.hpp"

#include <exception>
#include <utility>

namespace server_setup::ui {

WindowRuns::WindowRuns(tk::Interp& interp, TclEventLoop& loop, ScrollableFrame& scroll,
                       Window window)
    : interp_(interp), scroll_(scroll), window_(std::move(window)), runner_(loop) {}

void WindowRuns::run(const std::function<Run()>& prepare, const StopQuestion& question,
                     OnClose on_close) {
    // A press during the run reaches this from the run's own event loop or its message box's,
    // and would start a second run inside the first one; after a close request or a signal, in
    // a window that is about to go.
    if (running_ || close_requested_ || ending_) return;
    running_ = true;
    on_close_ = on_close;
    run_ending_ = {};
    std::exception_ptr failure;
    bool started = false;
    try {
        if (Run run = prepare()) {
            started = true;
            show_run_view(question);
            set_inputs_enabled(false);
            run(runner_, *view_, run_ending_);
        }
    } catch (const std::exception& escaped) {
        failure = std::current_exception();
        // The same text as the report on standard error.
        if (started) view_->run_ended(escaped.what());
    } catch (...) {
        failure = std::current_exception();
    }
    take_input_queued_during_run();
    // A window about to close is left as it is: a focus change would bring "Setup Server" into
    // view once the window is gone.
    if (started && !close_requested_) {
        set_inputs_enabled(true);
        window_.after_run();
    }
    end_run();
    if (failure) std::rethrow_exception(failure);
}

void WindowRuns::show_run_view(const StopQuestion& question) {
    if (!view_) {
        view_ = std::make_unique<RunView>(interp_, scroll_.scrollable_frame + ".run",
                                          [this] { runner_.stop(); });
        view_->update_theme(dark_);
        interp_.call(
            {"pack", view_->path(), "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({0, 10})});
        scroll_.follow(view_->path());
        window_.stop_button_made(view_->stop_button);
    }
    view_->begin(question);
    interp_.call({"update", "idletasks"});
    interp_.call({scroll_.canvas, "yview", "moveto", 1});
}

void WindowRuns::set_inputs_enabled(bool enabled) {
    window_.set_inputs_enabled(enabled);
    // Stop still takes a click under the busy pointer.
    if (view_) {
        interp_.call({view_->stop_button, "configure", "-cursor", enabled ? "" : "left_ptr"});
    }
}

// Input still on its way from the X server when the run ends (a key typed ahead, a press or a
// close) is handled here, while the inputs are disabled and the run still counts as running:
// handled after it, it would reach a field, start a second run, or close the window before an
// escaping failure is reported.
void WindowRuns::take_input_queued_during_run() {
    interp_.call({"update"});
}

void WindowRuns::end_run() {
    running_ = false;
    run_ending_ = {};
    // After idle: a failure escaping the run is reported by an idle handler that is queued
    // after this one, in the same pass, so its report still reaches standard error.
    if (close_requested_) interp_.call({"after", "idle", "destroy", "."});
}

// A close queued while a command ran is delivered by the nested event loop of the run's
// message box; closing then would take the box, and the run's result, with the window.
void WindowRuns::on_close_request() {
    if (running_) {
        close_requested_ = true;
        run_ending_.close_requested = true;
        if (on_close_ == OnClose::stop && view_) view_->stop_without_asking();
    } else {
        interp_.call({"destroy", "."});
    }
}

void WindowRuns::end() {
    // Waiting for the command runs the event loop: from now on a press starts nothing.
    ending_ = true;
    set_inputs_enabled(false);
    runner_.stop_and_wait();
    if (run_ending_.undo_at_exit) std::exchange(run_ending_.undo_at_exit, nullptr)();
}

void WindowRuns::update_theme(bool dark) {
    dark_ = dark;
    if (view_) view_->update_theme(dark);
}

}  // namespace server_setup::ui
