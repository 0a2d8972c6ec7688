// Follows `docker compose events --json` in a deployment's server/ and says when a container
// event may have changed what ps says. The watch runs in a process group of its own on the
// event loop; one that ends, or cannot start, is started again 10 s later. A watch let go
// (another folder, the end) gets TERM, and KILL of its group after 1 s.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "process/event_loop.hpp"
#include "process/retiring_children.hpp"
#include "process/watched_child.hpp"

namespace server_setup::provision {

// A line of `docker compose events --json` that can change what ps says: a container's create,
// start, restart, die, kill, stop, pause, unpause, destroy or health_status. Health checks'
// exec_* events come every interval and change nothing.
bool is_state_change(std::string_view event_line);

class EventWatch {
  public:
    static constexpr std::chrono::seconds restart_delay{10};

    // `changed` is told of each event that may change the state, and of each restart: what
    // happened while no watch ran is not known.
    EventWatch(process::EventLoop& loop, std::function<void()> changed);
    ~EventWatch();  // as end()
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // Watches the deployment in `folder` from now on, in place of whatever it watched.
    void watch(const std::string& folder);
    // Lets the watch go, if any; nothing is started again.
    void stop();
    bool watching() const { return child_ != nullptr || restart_timer_ != nullptr; }
    // As stop(), and returns once every watch let go is gone: after its grace at most.
    void end();

  private:
    void start();
    void take_output(std::string_view bytes);
    void ended();
    void restart_later();

    process::EventLoop& loop_;
    std::function<void()> changed_;
    std::string folder_;
    std::unique_ptr<process::WatchedChild> child_;
    std::string line_;  // the start of an event cut across reads
    std::unique_ptr<process::EventLoop::Watch> restart_timer_;
    process::RetiringChildren retiring_{loop_};
};

}  // namespace server_setup::provision
