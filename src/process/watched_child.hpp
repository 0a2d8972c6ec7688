// A child process on the event loop: its output passed on as it arrives, one read a turn so
// that a flood leaves room for the loop's other events, and how it ended once it has, after
// what it wrote before it ended.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "process/event_loop.hpp"
#include "process/process.hpp"

namespace server_setup::process {

class WatchedChild {
  public:
    using Output = std::function<void(std::string_view bytes)>;
    // Called once; it may drop the WatchedChild.
    using Ended = std::function<void(const ProcessOutcome& outcome)>;

    // Starts the command, or throws StartError.
    WatchedChild(EventLoop& loop, const Command& command, Output output, Ended ended);
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;

    // To the child and everything it started that stayed in its group.
    void signal_group(int signal) { child_.signal_group(signal); }
    // From now on its output is left unread, and `ended` is told of its end instead.
    void let_go(Ended ended);

  private:
    void take_output();
    void on_exit();

    EventLoop& loop_;
    ChildProcess child_;
    Output output_;
    Ended ended_;
    std::unique_ptr<EventLoop::Watch> output_watch_;
    std::unique_ptr<EventLoop::Watch> exit_watch_;
};

}  // namespace server_setup::process
