// Follows a deployment's logs, `docker compose logs --follow --tail 500 --timestamps
// --no-color` in its server/, for all services or one, and lists its services. A follow can be
// started again from the last line it showed (a container of the deployment started: compose's
// follow does not take up a recreated one), and shows no line twice. Each runs in a process
// group of its own on the event loop, its output never copied to standard error; a follow let
// go gets TERM, and KILL of its group after 1 s.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/event_loop.hpp"
#include "process/retiring_children.hpp"
#include "process/watched_child.hpp"

namespace server_setup::provision {

// The follow's command; `service` "" for all of them. The name goes after "--". From `since`
// (a line's timestamp) where given, else the last 500 lines.
process::Command log_command(const std::string& folder, const std::string& service,
                             const std::string& since = "");

// A line of the follow ("api-1  | 2026-12-18T14:05:09.123456789Z text") read: its timestamp, and
// what tells it from the other lines of that time whatever the padding of the service's name.
struct LogLine {
    std::string time;
    std::string key;
};
std::optional<LogLine> read_log_line(std::string_view line);

// What the follows have shown of the log, so that one started again from the last line's time,
// whose lines compose gives again (among the other services' new ones, in any order), shows none
// of them twice.
class ShownLog {
  public:
    // What of a follow's output is to be shown.
    std::string take(std::string_view bytes);
    // The follow that starts now gives again the lines of last_time() shown; what the one
    // before left of a line is gone with it.
    void follow_again();
    void clear() { *this = ShownLog(); }
    const std::string& last_time() const { return last_time_; }

  private:
    void note(const std::optional<LogLine>& line);
    bool repeated(const std::optional<LogLine>& line) const;

    // From the last line break on: shown already while no follow again filters its lines.
    std::string pending_;
    std::string last_time_;
    std::vector<std::string> at_last_time_;  // the keys of its lines
    std::string repeated_time_;              // of a follow again, and its lines shown before
    std::vector<std::string> repeated_keys_;
};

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
    // Follows the same choice again from the last line shown, in place of any follow: a
    // container of the deployment started.
    void follow_again();
    // Lists the deployment's services and tells `listed` (none when compose cannot).
    void list_services(const std::string& folder,
                       std::function<void(const std::vector<std::string>&)> listed);
    // Lets the follow and the listing go, if any.
    void stop();
    // As stop(), and returns once they are gone: after their grace at most.
    void end();

  private:
    void start(const process::Command& command);
    void ended(const process::ProcessOutcome& outcome);
    void say_ended(const process::ProcessOutcome& outcome);

    process::EventLoop& loop_;
    std::function<void(std::string_view)> output_;
    std::string folder_;
    std::string service_;
    ShownLog shown_;
    std::unique_ptr<process::WatchedChild> follow_;
    bool line_open_ = false;      // the last output ended without a line break
    bool showed_output_ = false;  // since the follow started
    std::unique_ptr<process::WatchedChild> running_check_;
    std::string running_listed_;
    std::unique_ptr<process::WatchedChild> listing_;
    std::string listed_;
    process::RetiringChildren retiring_{loop_};
};

}  // namespace server_setup::provision
