#include "ui/server_row.hpp"

namespace server_setup::ui {

ServerRow::ServerRow(tk::Interp& interp, const std::string& path,
                     const provision::ServerReport& report, std::function<void()> start,
                     std::function<void()> stop)
    : path(path),
      state(path + ".line.state"),
      start_button(path + ".line.start"),
      stop_button(path + ".line.stop"),
      interp_(interp) {
    interp_.call({"ttk::frame", path});
    interp_.call({"ttk::label", path + ".label", "-text", "Server"});
    interp_.call({"pack", path + ".label", "-anchor", "w", "-padx", 5});
    const std::string line = path + ".line";
    interp_.call({"ttk::frame", line});
    interp_.call({"ttk::label", state, "-anchor", "w", "-justify", "left"});
    // "Docker did not answer: …" holds docker's whole reason, wider than the row.
    wrap_.emplace(interp_, state);
    for (const auto& [button, text, press] :
         {std::tuple{start_button, "Start Server", std::move(start)},
          std::tuple{stop_button, "Stop Server", std::move(stop)}}) {
        handlers_.push_back(interp_.create_command([press](const auto&) { press(); }));
        interp_.call({"ttk::button", button, "-text", text, "-command", handlers_.back().name()});
    }
    // Packed from the right: "Start Server" ends up left of "Stop Server", and the state takes
    // what they leave of the line.
    interp_.call({"pack", stop_button, "-side", "right", "-padx", 5, "-pady", 2});
    interp_.call({"pack", start_button, "-side", "right", "-padx", 5, "-pady", 2});
    interp_.call({"pack", state, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 5});
    interp_.call({"pack", line, "-fill", "x"});
    show(report);
}

void ServerRow::show(const provision::ServerReport& report) {
    report_ = report;
    interp_.call({state, "configure", "-text", report.text});
    enable_buttons();
}

void ServerRow::set_run_in_progress(bool running) {
    running_ = running;
    enable_buttons();
}

void ServerRow::enable_buttons() {
    const bool can_start = report_.deployment && !running_;
    const bool can_stop = report_.up && !running_;
    interp_.call({start_button, "state", can_start ? "!disabled" : "disabled"});
    interp_.call({stop_button, "state", can_stop ? "!disabled" : "disabled"});
}

}  // namespace server_setup::ui
