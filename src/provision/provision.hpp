// What the runs share: how they report (Dialogs, and a RunObserver told of their steps, their
// progress and the commands' output as they come), the deployment's repositories and folders,
// and docker compose in its server/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/command_runner.hpp"
#include "provision/server_state.hpp"

namespace server_setup::provision {

// Modal message boxes with one OK button; each call returns when the box is dismissed.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    virtual void show_info(const std::string& title, const std::string& message) = 0;
    virtual void show_warning(const std::string& title, const std::string& message) = 0;
};

// What a run tells the window as it goes. The command's calls come from the event loop, also
// while a dialog's nested loop runs.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // Step `number` (from 1) of `count`.
    virtual void step_started(int number, int count, std::string_view name) = 0;
    // A run of one task and no numbered steps.
    virtual void task_started(std::string_view name) = 0;
    virtual void progress(int percent) = 0;  // of the whole run
    // A command that Stop can end, or one that it must not (Stop is then disabled).
    virtual void command_started(bool stoppable) = 0;
    virtual void command_output(std::string_view bytes) = 0;
    virtual void command_ended() = 0;
    // How the run ended, before its dialog: "Done", the step that failed or was stopped.
    virtual void run_ended(std::string_view how) = 0;
};

// What the window tells a run that undoes what it changed, and what it asks of it.
struct RunEnding {
    // The window is to close: the run stops where it is, undoes, and starts nothing more.
    bool close_requested = false;
    // What the run would put back were the program to end now, set once it has changed
    // something: the window calls it once the run's command is gone, its commands waited for
    // outside the event loop.
    std::function<void()> undo_at_exit;
};

inline constexpr std::string_view repo_url = "https://github.com/Quorvane/server.git";
inline constexpr std::string_view portal_url = "https://github.com/Quorvane/admin-portal.git";

// The directory that cloning `url` creates: its last path segment without ".git".
std::string repo_name(std::string_view url);

// The server's clone in the deployment's folder: where its .env and compose file lie.
std::string server_dir(const std::string& folder);

// The ways compose may name the folder's server/ in its containers' labels: as the program
// names it, and as the kernel resolves it, which is the working folder compose sees.
std::vector<std::string> server_dir_names(const std::string& folder);

// Why the command's program could not be started, as the window says it: "docker was not
// found on PATH.".
std::string start_failure(const process::Command& command, const process::StartError& failure);

// `docker compose WORDS` in the deployment's server/, with the program's environment as it is:
// compose finds the project there as it does in a terminal.
process::Command compose_in(const std::string& folder, std::vector<std::string> words);

// Whether Stop, a close and a signal may end a command, or wait for its end.
enum class Stoppable { yes, no };

// Runs a command of a run in the observer's view: its output in the pane, also passed to
// `read` as it comes. Throws StartError as the runner does.
process::ProcessOutcome run_shown(const process::Command& command, process::CommandRunner& runner,
                                  RunObserver& observer,
                                  const std::function<void(std::string_view)>& read,
                                  Stoppable stoppable = Stoppable::yes);

// Fails a run that would start the server while another folder's containers are in its
// compose project: compose would recreate them from this folder's file.
void refuse_shared_project(const SharedProject& shared, Dialogs& dialogs, RunObserver& observer);

// `docker compose up` as Start Server runs it: detached, waiting five minutes at most until each
// service is healthy, or running where it has no health check.
process::Command compose_up(const std::string& folder);

// A command of a run in the observer's view, as run_shown runs it; nullopt, with the reason in
// the pane, when its program cannot be started: the run fails as when the command fails.
std::optional<process::ProcessOutcome> try_run_shown(
    const process::Command& command, process::CommandRunner& runner, RunObserver& observer,
    const std::function<void(std::string_view)>& read, Stoppable stoppable = Stoppable::yes);

// After a failed up: "Last lines of SERVICE:" and the last 20 log lines of each service that is
// neither healthy nor running without a health check.
void show_last_logs(const std::string& folder, process::CommandRunner& runner,
                    RunObserver& observer);
// The same for the services named.
void show_last_logs_of(const std::vector<std::string>& services, const std::string& folder,
                       process::CommandRunner& runner, RunObserver& observer);

}  // namespace server_setup::provision
