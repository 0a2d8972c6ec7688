// One run at a time in the window: a setup, a start, a stop or an update runs in the run section
// (made at the first run, kept after), the window's inputs disabled meanwhile; a press that
// comes during a run, after a close request or after the program began to end starts nothing,
// and a close asked for during a run is carried out once the run has returned. A run that
// undoes what it changed is stopped by the close, and what it would put back is put back when
// the program ends during it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "process/command_runner.hpp"
#include "tk/interp.hpp"
#include "ui/run_view.hpp"
#include "ui/scrollable_frame.hpp"
#include "ui/tcl_event_loop.hpp"

namespace server_setup::ui {

class WindowRuns {
  public:
    struct Window {
        // Enables or disables every input a run must not meet (Stop is the section's own).
        std::function<void(bool enabled)> set_inputs_enabled;
        // After a run that ended with the window staying: the focus back, the state read again.
        std::function<void()> after_run;
        // The section's Stop button, once it is made: Return presses it.
        std::function<void(const std::string& button)> stop_button_made;
    };
    // The run itself, given the runner that Stop stops, the section that shows the run, and
    // what the window tells it of a close and the program's end.
    using Run = std::function<void(process::CommandRunner&, provision::RunObserver&,
                                   provision::RunEnding&)>;
    // What a close during the run does to its command: waits for it, or stops it as Stop does.
    enum class OnClose { wait, stop };

    // The section goes at the end of the scroll container's column.
    WindowRuns(tk::Interp& interp, TclEventLoop& loop, ScrollableFrame& scroll, Window window);
    WindowRuns(const WindowRuns&) = delete;
    WindowRuns& operator=(const WindowRuns&) = delete;

    // Runs what `prepare` returns, if anything; `prepare` may refuse (a field's error, a No)
    // and return nothing. A failure that escapes the run leaves through here, once the window
    // is back as it was.
    void run(const std::function<Run()>& prepare, const StopQuestion& question,
             OnClose on_close = OnClose::wait);
    // The window manager's close: at once, or once the run in progress returns.
    void on_close_request();
    bool close_requested() const { return close_requested_; }
    // Ends the running command and returns once it is gone, then puts back what the run would
    // put back; from the call on, a press starts nothing and the inputs stay disabled.
    void end();
    void update_theme(bool dark);

  private:
    void show_run_view(const StopQuestion& question);
    void set_inputs_enabled(bool enabled);
    void take_input_queued_during_run();
    void end_run();

    tk::Interp& interp_;
    ScrollableFrame& scroll_;
    Window window_;
    process::CommandRunner runner_;
    std::unique_ptr<RunView> view_;
    provision::RunEnding run_ending_;
    OnClose on_close_ = OnClose::wait;
    bool dark_ = true;
    bool running_ = false;          // while run() has not returned
    bool close_requested_ = false;  // during a run, which closes the window as it ends
    bool ending_ = false;           // a signal ends the program once its commands are gone
};

}  // namespace server_setup::ui
