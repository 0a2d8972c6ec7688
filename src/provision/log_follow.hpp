// Follows a deployment's logs, `docker compose logs --follow --tail 500 --timestamps
// --no-color` in its server/, for all services or one, and lists its services. Each runs in a
// process group of its own on the event loop, its output never copied to standard error; a
// follow let go gets TERM, and KILL of its group after 1 s.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process/event_loop.hpp"
#include "process/retiring_children.hpp"
#include "process/watched_child.hpp"

namespace server_setup::provision {

// The follow's command; `service` "" for all of them. The name goes after "--".
process::Command log_command(const std::string& folder, const std::string& service);

// `docker compose config --services` read: each name once, sorted.
std::vector<std::string> service_names(std::string_view listed);

class LogFollow {
  public:
    // `output` gets the log as it comes and, once a follow ends by itself, a last line:
    // "(the log ended: exit status N)", or "(the log ended)" after a clean end.
    LogFollow(process::EventLoop& loop, std::function<void(std::string_view bytes)> output);
    ~LogFollow();  // as end()
    LogFollow(const LogFollow&) = delete;
    LogFollow& operator=(const LogFollow&) = delete;

    // Follows `service` ("" for all) of the deployment in `folder`, in place of any follow.
    void follow(const std::string& folder, const std::string& service);
    // Lists the deployment's services and tells `listed` (none when compose cannot).
    void list_services(const std::string& folder,
                       std::function<void(const std::vector<std::string>&)> listed);
    // Lets the follow and the listing go, if any.
    void stop();
    // As stop(), and returns once they are gone: after their grace at most.
    void end();

  private:
    void ended(const process::ProcessOutcome& outcome);

    process::EventLoop& loop_;
    std::function<void(std::string_view)> output_;
    std::unique_ptr<process::WatchedChild> follow_;
    bool line_open_ = false;  // the last output ended without a line break
    std::unique_ptr<process::WatchedChild> listing_;
    std::string listed_;
    process::RetiringChildren retiring_{loop_};
};

}  // namespace server_setup::provision
