#include "process/command_runner.hpp"

#include <csignal>

namespace server_setup::process {

ProcessOutcome CommandRunner::run(const Command& command, const CommandEvents& events) {
    stopped_ = false;
    outcome_.reset();
    child_.emplace(ChildProcess::start(command));
    output_watch_ =
        loop_.when_readable(child_->output_descriptor(), [this, &events] { take_output(events); });
    exit_watch_ =
        loop_.when_readable(child_->exit_descriptor(), [this, &events] { on_exit(events); });
    // on_exit has dropped the watches and the timer by the time the outcome is there.
    loop_.run_until([this] { return outcome_.has_value(); });
    child_.reset();
    return *outcome_;
}

// A terminal, or whatever took the program's standard error, keeps showing the output too.
void CommandRunner::pass_on(const CommandEvents& events, std::string_view bytes) {
    copy_.take(bytes);
    events.output(bytes);
}

// One read an event, so that a flood of output leaves room for the window's own events.
void CommandRunner::take_output(const CommandEvents& events) {
    std::optional<std::string_view> bytes = child_->read_output();
    if (!bytes) {
        output_watch_.reset();  // at its end the pipe would stay readable for ever
    } else if (!bytes->empty()) {
        pass_on(events, *bytes);
    }
}

void CommandRunner::on_exit(const CommandEvents& events) {
    outcome_ = child_->reap();
    if (!outcome_) return;
    exit_watch_.reset();
    // What the command wrote before it ended is in the pipe already; a process it left behind
    // may hold the pipe open, so this takes only what is there.
    while (output_watch_) {
        std::optional<std::string_view> bytes = child_->read_output();
        if (!bytes || bytes->empty()) break;
        pass_on(events, *bytes);
    }
    output_watch_.reset();
    // What the stop's SIGTERM left of the group does not get the rest of the grace.
    if (stopped_) child_->signal_group(SIGKILL);
    kill_timer_.reset();
    events.exited();
}

void CommandRunner::stop() {
    if (!busy() || stopped_) return;
    stopped_ = true;
    child_->signal_group(SIGTERM);
    kill_timer_ = loop_.after(grace_before_kill, [this] { child_->signal_group(SIGKILL); });
}

void CommandRunner::stop_and_wait() {
    stop();
    loop_.run_until([this] { return !busy(); });
}

}  // namespace server_setup::process
