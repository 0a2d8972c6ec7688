// The provisioning run's EventLoop on Tcl's notifier, the loop that also serves the window.
#pragma once

#include "process/event_loop.hpp"

namespace server_setup::ui {

class TclEventLoop : public process::EventLoop {
  public:
    std::unique_ptr<Watch> when_readable(int descriptor, std::function<void()> callback) override;
    std::unique_ptr<Watch> after(std::chrono::milliseconds delay,
                                 std::function<void()> callback) override;
    void run_until(const std::function<bool()>& done) override;
};

}  // namespace server_setup::ui
