#include "process/watched_child.hpp"

#include <optional>

namespace server_setup::process {

WatchedChild::WatchedChild(EventLoop& loop, const Command& command, Output output, Ended ended)
    : loop_(loop),
      child_(ChildProcess::start(command)),
      output_(std::move(output)),
      ended_(std::move(ended)),
      output_watch_(loop_.when_readable(child_.output_descriptor(), [this] { take_output(); })),
      exit_watch_(loop_.when_readable(child_.exit_descriptor(), [this] { on_exit(); })) {}

void WatchedChild::let_go(Ended ended) {
    output_watch_.reset();
    ended_ = std::move(ended);
}

void WatchedChild::take_output() {
    std::optional<std::string_view> bytes = child_.read_output();
    if (!bytes) {
        output_watch_.reset();  // at its end the pipe would stay readable for ever
    } else if (!bytes->empty()) {
        output_(*bytes);
    }
}

void WatchedChild::on_exit() {
    std::optional<ProcessOutcome> outcome = child_.reap();
    if (!outcome) return;
    exit_watch_.reset();
    // What the child wrote before it ended is in the pipe already; a process it left behind
    // may hold the pipe open, so this takes only what is there.
    while (output_watch_) {
        std::optional<std::string_view> bytes = child_.read_output();
        if (!bytes || bytes->empty()) break;
        output_(*bytes);
    }
    output_watch_.reset();
    // Out of the object first: the call may drop it.
    Ended ended = std::move(ended_);
    ended(*outcome);
}

}  // namespace server_setup::process
