// Keeps the state of the deployment in one folder current: reads it with `docker compose ps`
// when asked and after each container event that `docker compose events` reports, never two
// reads at once and at most one every 500 ms, and says what it found through a callback. Both
// commands run on the event loop; the watch of events is started again 10 s after it ends, and
// ended (TERM, then KILL after 1 s) when the folder changes or the object goes.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/event_loop.hpp"
#include "process/process.hpp"

namespace server_setup::provision {

// What the window shows of the server.
struct ServerReport {
    std::string text;         // "Checking…", "Not running.", "api healthy, …"
    bool deployment = false;  // there is something to start
    bool up = false;          // a service is running, restarting or paused: it can be stopped
    bool operator==(const ServerReport&) const = default;
};

// A line of `docker compose events --json` that can change what ps says: a container's create,
// start, restart, die, kill, stop, pause, unpause, destroy or health_status. Health checks'
// exec_* events come every interval and change nothing.
bool is_state_change(std::string_view event_line);

// The report for `deployment_folder` before any answer: "No deployment in this folder." or
// "Checking…".
ServerReport unread_report(const std::string& deployment_folder);

class ServerStatus {
  public:
    static constexpr std::chrono::milliseconds read_spacing{500};
    static constexpr std::chrono::seconds watch_restart{10};
    static constexpr std::chrono::seconds watch_grace{1};

    ServerStatus(process::EventLoop& loop, std::function<void(const ServerReport&)> report);
    ~ServerStatus();  // ends the watch as end() does
    ServerStatus(const ServerStatus&) = delete;
    ServerStatus& operator=(const ServerStatus&) = delete;

    // Reports unread_report() at once, then reads and watches the deployment there; the answer
    // of a read for the folder before is dropped, its watch ended.
    void follow(const std::string& deployment_folder);
    // Reads again, as after a run: a deployment may have come or gone, its containers changed.
    void read_again();
    // Ends the read and every watch, and returns once they are gone: after their grace at most.
    void end();

  private:
    struct Retiring {
        process::ChildProcess child;
        std::unique_ptr<process::EventLoop::Watch> exited;
        std::unique_ptr<process::EventLoop::Watch> kill_timer;
    };

    void drop_read();
    void want_read();
    void start_read();
    void take_read_output();
    void keep_read_output(std::string_view bytes);
    void read_ended();
    void answer(ServerReport report);
    void start_watch();
    void take_watch_output();
    void watch_ended();
    void restart_watch_later();
    void retire_watch();

    process::EventLoop& loop_;
    std::function<void(const ServerReport&)> report_;
    std::string folder_;
    bool deployment_ = false;

    std::optional<process::ChildProcess> read_;
    std::string read_output_;
    std::unique_ptr<process::EventLoop::Watch> read_output_watch_;
    std::unique_ptr<process::EventLoop::Watch> read_exit_watch_;
    std::unique_ptr<process::EventLoop::Watch> read_timer_;
    bool read_wanted_ = false;
    std::chrono::steady_clock::time_point last_read_start_{};

    std::optional<process::ChildProcess> watch_;
    std::string watch_line_;  // the start of an event cut across reads
    std::unique_ptr<process::EventLoop::Watch> watch_output_watch_;
    std::unique_ptr<process::EventLoop::Watch> watch_exit_watch_;
    std::unique_ptr<process::EventLoop::Watch> watch_restart_timer_;
    std::list<Retiring> retiring_;
};

}  // namespace server_setup::provision
