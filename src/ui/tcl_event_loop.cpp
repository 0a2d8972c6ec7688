/*
 * Adapts Tcl's file handlers and timers to the Watch interface. Each watch owns its handler, so
 * the handler is destroyed with the watch that the caller holds.
 */
#include "ui/tcl_event_loop.hpp"

#include "tk/interp.hpp"

namespace server_setup::ui {
namespace {

template <typename Handler>
class HandlerWatch : public process::EventLoop::Watch {
  public:
    template <typename... Args>
    explicit HandlerWatch(Args&&... args) : handler_(std::forward<Args>(args)...) {}

  private:
    Handler handler_;
};

}  // namespace

std::unique_ptr<process::EventLoop::Watch> TclEventLoop::when_readable(
    int descriptor, std::function<void()> callback) {
    return std::make_unique<HandlerWatch<tk::FileHandler>>(descriptor, std::move(callback));
}

std::unique_ptr<process::EventLoop::Watch> TclEventLoop::after(std::chrono::milliseconds delay,
                                                               std::function<void()> callback) {
    return std::make_unique<HandlerWatch<tk::Timer>>(static_cast<int>(delay.count()),
                                                     std::move(callback));
}

// The condition is asked before the first event and again after each one, so one that already
// holds processes no event.
void TclEventLoop::run_until(const std::function<bool()>& done) {
    while (!done()) tk::process_one_event();
}

}  // namespace server_setup::ui
