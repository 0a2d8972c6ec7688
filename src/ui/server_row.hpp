// The form's "Server" row: what the deployment in the folder shown is doing, and "Start Server"
// and "Stop Server", each enabled only when the state allows it and no run is in progress; the
// buttons go under the state when the row is too narrow for both.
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
    // Made as the frame `path`, showing `report`; the buttons call `start` and `stop`.
    ServerRow(tk::Interp& interp, const std::string& path, const provision::ServerReport& report,
              std::function<void()> start, std::function<void()> stop);
    ServerRow(const ServerRow&) = delete;
    ServerRow& operator=(const ServerRow&) = delete;

    void show(const provision::ServerReport& report);
    const provision::ServerReport& report() const { return report_; }
    void set_run_in_progress(bool running);

    const std::string path;
    const std::string state;
    const std::string start_button;
    const std::string stop_button;

  private:
    // Where the buttons go: beside the state, or on a line of their own under it when they
    // would leave the state less than 1.5 inches (a high dpi, a narrow window).
    enum Layout { beside, under };
    void lay_out(Layout layout);
    void fit_to_width();
    void enable_buttons();

    tk::Interp& interp_;
    std::optional<LabelWrap> wrap_;
    provision::ServerReport report_;
    bool running_ = false;
    Layout layout_ = beside;
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
