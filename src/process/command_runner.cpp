/*
 * Runs child processes from inside nested turns of the event loop: run() and join_beside() handle
 * events until an exit callback has stored the outcome, which busy() tests as well. A stop signals
 * whichever child `joining_` selects, first with SIGTERM and then from a timer with SIGKILL;
 * `stopped_` lets only one stop through per wait, and the exit callback drops the timer.
 */
#include "process/command_runner.hpp"

#include <csignal>

namespace server_setup::process {

ProcessOutcome CommandRunner::run(const Command& command, const CommandEvents& events,
                                  RunMode mode) {
    stopped_ = false;
    stoppable_ = mode.stoppable;
    // Cleared before the child exists, so busy() holds as soon as child_ is set; if starting
    // throws, child_ is empty and busy() does not count it.
    outcome_.reset();
    child_.emplace(
        loop_, command,
        // A terminal, or whatever took the program's standard error, keeps showing it too.
        [this, &events, copy = mode.copy_output](std::string_view bytes) {
            if (copy) copy_.take(bytes);
            events.output(bytes);
        },
        [this, &events](const ProcessOutcome& outcome) { on_exit(events, outcome); });
    loop_.run_until([this] { return outcome_.has_value(); });
    child_.reset();
    stoppable_ = true;
    return *outcome_;
}

void CommandRunner::on_exit(const CommandEvents& events, const ProcessOutcome& outcome) {
    outcome_ = outcome;
    // What the stop's SIGTERM left of the group does not get the rest of the grace.
    if (stopped_) child_->signal_group(SIGKILL);
    kill_timer_.reset();
    events.exited();
}

void CommandRunner::start_beside(const Command& command) {
    beside_.reset();
    beside_outcome_.reset();
    beside_output_.clear();
    beside_.emplace(
        loop_, command, [this](std::string_view bytes) { beside_output_.append(bytes); },
        [this](const ProcessOutcome& outcome) {
            beside_outcome_ = outcome;
            if (joining_ && stopped_) beside_->signal_group(SIGKILL);
            // An exit before the join leaves the timer alone, as it may belong to the command that
            // run() is running.
            if (joining_) kill_timer_.reset();
        });
}

CommandRunner::Joined CommandRunner::join_beside() {
    stopped_ = false;
    joining_ = true;
    loop_.run_until([this] { return beside_outcome_.has_value(); });
    joining_ = false;
    beside_.reset();
    return {*beside_outcome_, std::move(beside_output_)};
}

WatchedChild& CommandRunner::running() {
    return joining_ ? *beside_ : *child_;
}

void CommandRunner::stop() {
    // `stoppable_` speaks only for run()'s command, so a joined one can be stopped whatever it
    // holds.
    if (!busy() || stopped_ || (!joining_ && !stoppable_)) return;
    stopped_ = true;
    running().signal_group(SIGTERM);
    kill_timer_ = loop_.after(grace_before_kill, [this] { running().signal_group(SIGKILL); });
}

void CommandRunner::stop_and_wait() {
    stop();
    loop_.run_until([this] { return !busy(); });
}

}  // namespace server_setup::process
