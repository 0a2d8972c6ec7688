// Keeps the state of the deployment in one folder current: reads it with `docker compose ps`
// when asked and after each change its EventWatch reports, never two reads at once and at most
// one every 500 ms, and says what it found through a callback. The read runs on the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/event_loop.hpp"
#include "process/process.hpp"
#include "process/watched_child.hpp"
#include "provision/event_watch.hpp"
#include "provision/server_state.hpp"

namespace server_setup::provision {

// What the window shows of the server.
struct ServerReport {
    std::string text;          // "Checking…", "Not running.", "api healthy, …"
    bool deployment = false;   // there is something to start
    bool up = false;           // a service is running, restarting or paused: it can be stopped
    bool read = false;         // from an answer of ps: what follows is known
    bool updatable = false;    // a deployment whose admin portal's clone is there too
    std::string project = {};  // the compose project of this folder's containers; "" for none
    std::optional<SharedProject> shared = {};  // another folder's containers in the same project
    bool operator==(const ServerReport&) const = default;
};

// The report for `deployment_folder` before any answer: "No deployment in this folder." or
// "Checking…".
ServerReport unread_report(const std::string& deployment_folder);

class ServerStatus {
  public:
    static constexpr std::chrono::milliseconds read_spacing{500};

    ServerStatus(process::EventLoop& loop, std::function<void(const ServerReport&)> report);
    ~ServerStatus();  // as end()
    ServerStatus(const ServerStatus&) = delete;
    ServerStatus& operator=(const ServerStatus&) = delete;

    // Reports unread_report() at once, then reads and watches the deployment there; the answer
    // of a read for the folder before is dropped, its watch ended.
    void follow(const std::string& deployment_folder);
    // Reads again, as after a run: a deployment may have come or gone, its containers changed.
    void read_again();
    // Starts the watch over, as after a setup: server/.env may name another compose project.
    void watch_again();
    // Ends the read and every watch, and returns once they are gone: after their grace at most.
    void end();

  private:
    void drop_read();
    void want_read();
    void start_read();
    void keep_read_output(std::string_view bytes);
    void read_ended(const process::ProcessOutcome& outcome);
    void answer(ServerReport report);
    void tell(ServerReport report);

    process::EventLoop& loop_;
    std::function<void(const ServerReport&)> report_;
    std::string folder_;
    bool deployment_ = false;

    std::optional<process::WatchedChild> read_;
    std::string read_output_;
    std::unique_ptr<process::EventLoop::Watch> read_timer_;
    bool read_wanted_ = false;
    std::chrono::steady_clock::time_point last_read_start_{};
    EventWatch watch_{loop_, [this] { want_read(); }};
};

}  // namespace server_setup::provision
