// Children let go before they ended: each gets TERM at once and, if it has not ended after the
// grace, KILL; either way what it left of its process group gets KILL. They run on the event
// loop until then.
#pragma once

#include <chrono>
#include <list>
#include <memory>

#include "process/event_loop.hpp"
#include "process/watched_child.hpp"

namespace server_setup::process {

class RetiringChildren {
  public:
    static constexpr std::chrono::seconds grace{1};

    explicit RetiringChildren(EventLoop& loop) : loop_(loop) {}
    RetiringChildren(const RetiringChildren&) = delete;
    RetiringChildren& operator=(const RetiringChildren&) = delete;

    void retire(std::unique_ptr<WatchedChild> child);
    // Returns once every child let go is gone: after its grace at most.
    void wait();

  private:
    struct Retiring {
        std::unique_ptr<WatchedChild> child;  // by pointer: it stays where it was made
        std::unique_ptr<EventLoop::Watch> kill_timer;
    };

    EventLoop& loop_;
    std::list<Retiring> retiring_;
};

}  // namespace server_setup::process
