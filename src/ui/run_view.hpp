// The progress section under "Setup Server": the run's step, a bar, the commands' output and
// a Stop button that asks before it stops the running command. Made at the first run's start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "provision/provision.hpp"
#include "tk/interp.hpp"
#include "ui/console_pane.hpp"
#include "ui/label_wrap.hpp"

namespace server_setup::ui {

// What Stop asks before it stops the run's command.
struct StopQuestion {
    std::string title;
    std::string message;
};

class RunView : public provision::RunObserver {
  public:
    // `stop` ends the running command; it is called once the user has said Yes.
    RunView(tk::Interp& interp, const std::string& path, std::function<void()> stop);
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    // The section as a new run starts: step 0, an empty pane, what Stop will ask.
    void begin(StopQuestion question);
    void update_theme(bool dark_mode);

    void step_started(int number, int count, std::string_view name) override;
    void task_started(std::string_view name) override;
    void progress(int percent) override;
    void command_started(bool stoppable) override;
    void command_output(std::string_view bytes) override;
    void command_ended() override;
    void run_ended(std::string_view how) override;

    // Stops the running command as a Yes to Stop's question does; nothing when none runs that
    // Stop could stop.
    void stop_without_asking();

    const std::string& path() const { return path_; }
    const std::string label;
    const std::string bar;
    const std::string output;
    const std::string stop_button;

  private:
    void on_stop();

    tk::Interp& interp_;
    std::string path_;
    std::function<void()> stop_;
    StopQuestion question_;
    std::optional<ConsolePane> pane_;
    std::optional<LabelWrap> label_wrap_;
    bool stoppable_running_ = false;  // a command that Stop may end
    bool question_open_ = false;
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
