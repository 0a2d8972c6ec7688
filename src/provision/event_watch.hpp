// Follows the engine's events of a deployment's containers and says when one may have changed
// what ps says. Once the deployment's compose project is known, the engine is asked for those
// events alone (`docker events` filtered by the project's label and the events' kinds), so that
// nothing else wakes the program: compose's own events carry each health check's exec_*; before,
// `docker compose events --json` in its server/. The watch runs in a process group of its own on
// the event loop; one that ends, or cannot start, is started again 10 s later. A watch let go
// (another folder, the end) gets TERM, and KILL of its group after 1 s.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/event_loop.hpp"
#include "process/retiring_children.hpp"
#include "process/watched_child.hpp"

namespace server_setup::provision {

// A line of `docker compose events --json`, or of `docker events --format '{{json .}}'`, that can
// change what ps says: a container's create, start, restart, die, kill, stop, pause, unpause,
// destroy or health_status. Health checks' exec_* events come every interval and change nothing.
bool is_state_change(std::string_view event_line);

// A line of either that says a container started.
bool is_container_start(std::string_view event_line);

// `docker events` of the project's containers that can change what ps says, as they come.
process::Command project_events(const std::string& project);

// What a line of `docker events --format '{{json .}}'` says went wrong with a container of the
// deployment: "exited (5)" or "turned unhealthy" for its service (compose's label); nothing for
// any other event.
struct ServiceTrouble {
    std::string service;
    std::string what;
    bool operator==(const ServiceTrouble&) const = default;
};
std::optional<ServiceTrouble> trouble_in(std::string_view engine_event_line);

class EventWatch {
  public:
    static constexpr std::chrono::seconds restart_delay{10};

    using Wanted = bool (*)(std::string_view event_line);
    // `changed` is told of each event that `wanted` takes, and of each restart: what happened
    // while no watch ran is not known.
    EventWatch(process::EventLoop& loop, std::function<void()> changed,
               Wanted wanted = is_state_change);
    ~EventWatch();  // as end()
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // Watches the deployment in `folder` from now on, in place of whatever it watched: the
    // containers of compose project `project`, or "" where it is not known yet.
    void watch(const std::string& folder, const std::string& project = "");
    const std::string& project() const { return project_; }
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
    Wanted wanted_;
    std::string folder_;
    std::string project_;
    std::unique_ptr<process::WatchedChild> child_;
    std::string line_;  // the start of an event cut across reads
    std::unique_ptr<process::EventLoop::Watch> restart_timer_;
    process::RetiringChildren retiring_{loop_};
};

}  // namespace server_setup::provision
