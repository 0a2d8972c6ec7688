/*
 * Runs docker compose up or stop as one task and reports how it ended to the observer and, except
 * for a successful stop, in a dialog. Both functions announce the task, run the command through
 * try_run_shown, reduce its outcome to a bool and hand that to one_command_ended, which weighs a
 * stop before the result. Starting also feeds compose's output to UpProgress for the percentage.
 */
#include "provision/server_runs.hpp"

#include "provision/command_progress.hpp"

namespace server_setup::provision {
namespace {

using process::Command;
using process::CommandEvents;
using process::CommandRunner;
using process::ProcessOutcome;

void run_failed(const std::string& failure, Dialogs& dialogs, RunObserver& observer) {
    observer.run_ended(failure);
    dialogs.show_error("Error", failure);
}

// How a run of one command ended, told to the observer and in its dialog; true on success.
bool one_command_ended(std::string_view task, const std::string& failure, Dialogs& dialogs,
                       CommandRunner& runner, RunObserver& observer, bool succeeded) {
    // Comes before the result: a command that a stop has ended did not succeed either, and would
    // otherwise be shown as an error.
    if (runner.stopped()) {
        const std::string how = std::string(task) + " was stopped.";
        observer.run_ended(how);
        dialogs.show_warning("Stopped", how);
        return false;
    }
    if (!succeeded) {
        run_failed(failure, dialogs, observer);
        return false;
    }
    observer.run_ended("Done");
    return true;
}

}  // namespace

void start_server(const std::string& folder, Dialogs& dialogs, CommandRunner& runner,
                  RunObserver& observer, const std::optional<SharedProject>& shared) {
    constexpr std::string_view task = "Starting the server";
    observer.task_started(task);
    if (shared) {
        refuse_shared_project(*shared, dialogs, observer);
        return;
    }
    UpProgress up;
    int shown = 0;
    const std::optional<ProcessOutcome> outcome =
        try_run_shown(compose_up(folder), runner, observer, [&](std::string_view bytes) {
            up.feed(bytes);
            // Only a rise is passed on, so the progress does not go back: readings of 40, 35 and
            // 60 are reported as 40 and 60.
            if (std::optional<int> percent = up.percent(); percent && *percent > shown) {
                shown = *percent;
                observer.progress(shown);
            }
        });
    const bool started = outcome && outcome->succeeded();
    // With no outcome docker could not be started, so asking it for logs would fail as well; the
    // reason is in the pane already.
    if (outcome && !started && !runner.stopped()) show_last_logs(folder, runner, observer);
    // `--wait` has waited for every container, also those without a health check.
    if (started && shown < 100) observer.progress(100);
    if (one_command_ended(task, "Failed to start the server", dialogs, runner, observer, started)) {
        dialogs.show_info("Success", "The server is running.");
    }
}

void stop_server(const std::string& folder, Dialogs& dialogs, CommandRunner& runner,
                 RunObserver& observer) {
    constexpr std::string_view task = "Stopping the server";
    observer.task_started(task);
    const std::optional<ProcessOutcome> outcome =
        try_run_shown(compose_in(folder, {"stop"}), runner, observer, [](std::string_view) {});
    const bool stopped = outcome && outcome->succeeded();
    if (stopped) observer.progress(100);
    one_command_ended(task, "Failed to stop the server", dialogs, runner, observer, stopped);
}

}  // namespace server_setup::provision
