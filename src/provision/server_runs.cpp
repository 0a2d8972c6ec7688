#include "provision/server_runs.hpp"

#include "provision/command_progress.hpp"

namespace server_setup::provision {
namespace {

using process::Command;
using process::CommandEvents;
using process::CommandRunner;
using process::ProcessOutcome;

// The services that are neither healthy nor running without a health check, as ps tells them
// now; none when it cannot tell. Its output is not the pane's.
std::vector<std::string> services_not_fine(const std::string& folder, CommandRunner& runner) {
    std::string listed;
    CommandEvents events{.output = [&](std::string_view bytes) { listed.append(bytes); }};
    if (!runner.run(compose_in(folder, {"ps", "--all", "--format", "json"}), events).succeeded()) {
        return {};
    }
    std::vector<std::string> services;
    // Refused when the project is shared: every container is this folder's.
    for (const ServiceState& service :
         read_project_state(listed, server_dir_names(folder)).services) {
        if (!service.fine && (services.empty() || services.back() != service.service)) {
            services.push_back(service.service);
        }
    }
    return services;
}

void show_last_logs(const std::string& folder, CommandRunner& runner, RunObserver& observer) {
    for (const std::string& service : services_not_fine(folder, runner)) {
        if (runner.stopped()) return;
        observer.command_output("Last lines of " + service + ":\n");
        // The name is the compose file's: after "--", never an option.
        run_shown(compose_in(folder, {"logs", "--no-color", "--tail", "20", "--", service}), runner,
                  observer, [](std::string_view) {});
    }
}

// The run's docker command in the pane; nullopt, with the reason in the pane, when docker cannot
// be started: the run fails as when the command fails.
std::optional<ProcessOutcome> run_docker(const Command& command, CommandRunner& runner,
                                         RunObserver& observer,
                                         const std::function<void(std::string_view)>& read) {
    try {
        return run_shown(command, runner, observer, read);
    } catch (const process::StartError& failure) {
        observer.command_output(docker_start_failure(failure) + "\n");
        return std::nullopt;
    }
}

void run_failed(const std::string& failure, Dialogs& dialogs, RunObserver& observer) {
    observer.run_ended(failure);
    dialogs.show_error("Error", failure);
}

// How a run of one command ended, told to the observer and in its dialog; true on success.
bool one_command_ended(std::string_view task, const std::string& failure, Dialogs& dialogs,
                       CommandRunner& runner, RunObserver& observer, bool succeeded) {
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
        observer.command_output("The compose project \"" + shared->name +
                                "\" also holds the containers of " + shared->other_folder +
                                "; starting here would recreate them from this folder's files. "
                                "Give one of the two a COMPOSE_PROJECT_NAME of its own in its "
                                "server/.env.\n");
        run_failed("Another deployment uses this server's compose project name.", dialogs,
                   observer);
        return;
    }
    UpProgress up;
    int shown = 0;
    const std::optional<ProcessOutcome> outcome =
        run_docker(compose_in(folder, {"up", "--detach", "--wait", "--wait-timeout", "300"}),
                   runner, observer, [&](std::string_view bytes) {
                       up.feed(bytes);
                       if (std::optional<int> percent = up.percent(); percent && *percent > shown) {
                           shown = *percent;
                           observer.progress(shown);
                       }
                   });
    const bool started = outcome && outcome->succeeded();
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
        run_docker(compose_in(folder, {"stop"}), runner, observer, [](std::string_view) {});
    const bool stopped = outcome && outcome->succeeded();
    if (stopped) observer.progress(100);
    one_command_ended(task, "Failed to stop the server", dialogs, runner, observer, stopped);
}

}  // namespace server_setup::provision
