// Runs one command at a time while the program's event loop goes on: its output is passed on
// as it arrives and copied to standard error, and a stop ends its whole process group. One
// more may run beside the others, its output kept (a question's answer, not copied), and be
// waited for later as a command is.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/event_loop.hpp"
#include "process/output_copy.hpp"
#include "process/process.hpp"
#include "process/watched_child.hpp"

namespace server_setup::process {

// Told from the event loop, as things happen, so also while a nested loop (a dialog's) runs.
struct CommandEvents {
    std::function<void(std::string_view bytes)> output = [](std::string_view) {};
    std::function<void()> exited = [] {};
};

// How run() treats a command.
struct RunMode {
    // A question the program asks (git's rev-parse, compose's ps) is answered to the program,
    // not to whoever reads standard error.
    bool copy_output = true;
    // A command that must not be cut (compose starting the version before, which would leave
    // renamed containers behind) ignores stops: stop_and_wait() waits for its end.
    bool stoppable = true;
};
inline constexpr RunMode answered_quietly{.copy_output = false, .stoppable = true};

class CommandRunner {
  public:
    static constexpr std::chrono::seconds grace_before_kill{5};

    // `copy_to` gets every byte of output too, as far as whoever reads it keeps up.
    explicit CommandRunner(EventLoop& loop, int copy_to = STDERR_FILENO)
        : loop_(loop), copy_(copy_to) {}
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Starts the command (or throws StartError) and handles events until it has exited.
    ProcessOutcome run(const Command& command, const CommandEvents& events = {}, RunMode mode = {});
    // Starts a command that runs beside those that run() runs (or throws StartError); one
    // started before and not joined is ended first.
    void start_beside(const Command& command);
    struct Joined {
        ProcessOutcome outcome;
        std::string output;
    };
    // Handles events until the command started beside has exited, as run() does for its own:
    // a stop meanwhile ends it. Only after start_beside().
    Joined join_beside();
    // Ends the command started beside, if it still runs, and returns once it is gone.
    void end_beside() { beside_.reset(); }
    bool busy() const {
        return (child_.has_value() && !outcome_.has_value()) ||
               (joining_ && !beside_outcome_.has_value());
    }
    // Ends the running command's group: SIGTERM now, SIGKILL if it is not gone after the grace.
    // Returns at once; does nothing when no command runs, or one that is not stoppable.
    void stop();
    // Whether the last command that ran was stopped.
    bool stopped() const { return stopped_; }
    // Stops the running command, if any, and returns once it is gone.
    void stop_and_wait();
    // How the last command that run() ran ended, once it has: also while run() has not
    // returned yet (a signal handled during it waits for it, then asks).
    const std::optional<ProcessOutcome>& last_outcome() const { return outcome_; }

  private:
    void on_exit(const CommandEvents& events, const ProcessOutcome& outcome);
    // The command a stop ends: the one run() runs, or the one being joined.
    WatchedChild& running();

    EventLoop& loop_;
    OutputCopy copy_;
    std::optional<WatchedChild> child_;
    std::optional<ProcessOutcome> outcome_;
    std::optional<WatchedChild> beside_;
    std::optional<ProcessOutcome> beside_outcome_;
    std::string beside_output_;
    bool joining_ = false;
    bool stoppable_ = true;  // the command that run() runs
    std::unique_ptr<EventLoop::Watch> kill_timer_;
    bool stopped_ = false;
};

}  // namespace server_setup::process
