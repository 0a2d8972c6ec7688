// What a run needs of the program's event loop, so that the window goes on while a command
// runs: calls back when a descriptor turns readable or a time has passed, and handles events
// until a condition holds. A callback may drop its own watch.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace server_setup::process {

class EventLoop {
  public:
    // Dropping one cancels what it asked for.
    class Watch {
      public:
        virtual ~Watch() = default;
    };

    virtual ~EventLoop() = default;
    virtual std::unique_ptr<Watch> when_readable(int descriptor,
                                                 std::function<void()> callback) = 0;
    virtual std::unique_ptr<Watch> after(std::chrono::milliseconds delay,
                                         std::function<void()> callback) = 0;
    // Waits for events, without spinning, and handles them until `done` holds.
    virtual void run_until(const std::function<bool()>& done) = 0;
};

}  // namespace server_setup::process
