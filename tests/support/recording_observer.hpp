// A RunObserver that records what a run told it, and a run set up as the window sets it up:
// on Tcl's event loop, with a runner that can be stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/settings.hpp"
#include "provision/setup_run.hpp"
#include "ui/tcl_event_loop.hpp"

namespace server_setup::testing {

class RecordingObserver : public provision::RunObserver {
  public:
    void step_started(int number, int count, std::string_view name) override {
        steps.push_back(std::to_string(number) + " " + std::string(name));
        step_count = count;
    }
    void task_started(std::string_view name) override { steps.emplace_back(name); }
    void progress(int percent) override { percents.push_back(percent); }
    void command_started(bool stoppable) override {
        ++commands_started;
        if (!stoppable) ++unstoppable_commands;
    }
    void command_output(std::string_view bytes) override { output.append(bytes); }
    void command_ended() override { ++commands_ended; }
    void run_ended(std::string_view how) override { ending = how; }

    std::vector<std::string> steps;  // "N NAME", or a task's name
    int step_count = 0;              // of the last step told
    std::vector<int> percents;
    int commands_started = 0;
    int commands_ended = 0;
    int unstoppable_commands = 0;
    std::string output;
    std::string ending;
};

struct TestRun {
    ui::TclEventLoop loop;
    process::CommandRunner runner{loop};
    RecordingObserver observer;

    void setup_server(const deployment::SetupSettings& settings, provision::Dialogs& dialogs) {
        provision::setup_server(settings, dialogs, runner, observer);
    }

    // Stops the running command, as a Yes to the question does, once `started` holds: the
    // test's own check every 50 ms, while the run's loop turns.
    void stop_once(std::function<bool()> started) {
        check_ = loop.after(std::chrono::milliseconds(50), [this, started] {
            if (started() && runner.busy()) {
                runner.stop();
            } else {
                stop_once(started);
            }
        });
    }

  private:
    std::unique_ptr<process::EventLoop::Watch> check_;
};

}  // namespace server_setup::testing
