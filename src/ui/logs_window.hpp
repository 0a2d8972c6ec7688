// The "Server Logs" window: a second toplevel of the program's class that follows the
// deployment's logs live, for all its services or the one chosen in "Service", in a pane that
// renders them as the run section's does; when a container of the deployment starts (a start, an
// update's recreate), the follow goes on from its last line and the services are listed again.
// Close, Escape and the window manager's close close it; its follow ends with it, and with the
// program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process/event_loop.hpp"
#include "provision/event_watch.hpp"
#include "provision/log_follow.hpp"
#include "tk/interp.hpp"
#include "ui/console_pane.hpp"

namespace server_setup::ui {

class LogsWindow {
  public:
    static constexpr const char* all_services = "All services";
    static constexpr std::size_t kept_lines = 5000;

    // Opens the window on the deployment in `folder`, following all its services; `project` is
    // its compose project, "" where not known.
    LogsWindow(tk::Interp& interp, process::EventLoop& loop, const std::string& folder,
               const std::string& project, bool dark);
    LogsWindow(const LogsWindow&) = delete;
    LogsWindow& operator=(const LogsWindow&) = delete;

    bool is_open() const { return open_; }
    void raise();
    // Ends the follow, which is let go at once, and closes the window.
    void close();
    // Ends the follow and returns once it is gone.
    void end() {
        starts_.end();
        follow_.end();
    }
    void update_theme(bool dark);

    const std::string path = ".logs";
    const std::string service;  // the combobox
    const std::string close_button;

  private:
    void add_service_row();
    void add_pane();
    void follow_choice();
    void show_services(const std::vector<std::string>& names);
    void list_services();

    tk::Interp& interp_;
    std::string folder_;
    std::vector<tk::Command> handlers_;
    std::optional<ConsolePane> pane_;
    provision::LogFollow follow_;
    provision::EventWatch starts_;  // after follow_: gone first, as what it calls on
    bool open_ = true;
};

}  // namespace server_setup::ui
