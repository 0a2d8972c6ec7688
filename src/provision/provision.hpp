// The runs: the setup, which clones the server and admin portal repositories into the
// deployment's folder (or keeps the clones there), writes their .env files and pulls the
// server's images; and the server's start and stop with docker compose. Each reports through
// Dialogs, telling a RunObserver of its steps, its progress and the commands' output as they
// come.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/settings.hpp"
#include "process/command_runner.hpp"
#include "provision/command_progress.hpp"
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

inline constexpr int step_count = 5;

// What a run tells the window as it goes. The command's calls come from the event loop, also
// while a dialog's nested loop runs.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void step_started(int number, std::string_view name) = 0;  // from 1 to step_count
    // A run of one task and no numbered steps.
    virtual void task_started(std::string_view name) = 0;
    virtual void progress(int percent) = 0;  // of the whole run
    virtual void command_started() = 0;
    virtual void command_output(std::string_view bytes) = 0;
    virtual void command_ended() = 0;
    // How the run ended, before its dialog: "Done", the step that failed or was stopped.
    virtual void run_ended(std::string_view how) = 0;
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

// Why docker could not be started, as the window says it: "docker was not found on PATH.".
std::string docker_start_failure(const process::StartError& failure);

// `docker compose WORDS` in the deployment's server/, with the program's environment as it is:
// compose finds the project there as it does in a terminal.
process::Command compose_in(const std::string& folder, std::vector<std::string> words);

// Runs every step in order, in the settings' folder, and stops at the first that fails or is
// stopped, after its dialog.
// A command that cannot be started, or a failure writing the admin portal's file, is not
// reported here: it leaves as an exception.
void setup_server(const deployment::SetupSettings& settings, Dialogs& dialogs,
                  process::CommandRunner& runner, RunObserver& observer);

// Starts the deployment's services in the folder's server/ and waits until they are healthy or
// running, for five minutes at most; on a failure the pane gets the last log lines of each
// service that is neither. The containers stay as they are when the run is stopped. Refused,
// with nothing run, while another folder's containers are in its compose project (`shared`):
// compose would recreate them from this folder's file.
void start_server(const std::string& folder, Dialogs& dialogs, process::CommandRunner& runner,
                  RunObserver& observer, const std::optional<SharedProject>& shared = std::nullopt);
// Stops the deployment's services; a success ends with no dialog. In both, a docker that cannot
// be started fails the run, its reason in the pane.
void stop_server(const std::string& folder, Dialogs& dialogs, process::CommandRunner& runner,
                 RunObserver& observer);

}  // namespace server_setup::provision
