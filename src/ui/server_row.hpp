// The form's "Server" row: what the deployment in the folder shown is doing; "Start Server",
// "Stop Server" and "Update Server", each enabled only when the state allows it and no run is in
// progress; and "Logs…", enabled while there is a deployment, also during a run. The buttons go
// under the state when the row is too narrow for them beside it, and
// one under the other when it is too narrow for them side by side.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "provision/server_status.hpp"
#include "tk/interp.hpp"
#include "ui/label_wrap.hpp"

namespace server_setup::ui {

class ServerRow {
  public:
    struct Presses {
        std::function<void()> start;
        std::function<void()> stop;
        std::function<void()> update;
        std::function<void()> logs;
    };
    // Made as the frame `path`, showing `report`; each button calls its press.
    ServerRow(tk::Interp& interp, const std::string& path, const provision::ServerReport& report,
              Presses presses);
    ServerRow(const ServerRow&) = delete;
    ServerRow& operator=(const ServerRow&) = delete;

    void show(const provision::ServerReport& report);
    const provision::ServerReport& report() const { return report_; }
    void set_run_in_progress(bool running);

    const std::string path;
    const std::string state;
    const std::string start_button;
    const std::string stop_button;
    const std::string update_button;
    const std::string logs_button;

  private:
    // Where the buttons go: beside the state, or on a line of their own under it when they
    // would leave the state less than 1.5 inches (a high dpi, a narrow window), or each on a
    // line of its own when the row is narrower than them side by side.
    enum Layout { beside, under, stacked };
    void lay_out(Layout layout);
    void fit_to_width();
    void enable_buttons();
    std::vector<std::string> buttons() const {
        return {start_button, stop_button, update_button, logs_button};
    }

    tk::Interp& interp_;
    std::optional<LabelWrap> wrap_;
    provision::ServerReport report_;
    bool running_ = false;
    Layout layout_ = beside;
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
