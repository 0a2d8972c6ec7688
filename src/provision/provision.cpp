/*
 * Builds docker compose commands for the server's clone, runs them with their output in the
 * observer's pane, and words their failures. Commands from compose_in go through run_shown, which
 * brackets the runner's call with command_started and command_ended; try_run_shown adds a layer
 * that turns a StartError into a line in the pane and nullopt. After a failed start,
 * show_last_logs asks ps without showing it, then runs logs for the services found. Nothing is
 * kept here between calls.
 */
#include "provision/provision.hpp"

#include <filesystem>

#include "deployment/env_file.hpp"
#include "provision/server_state.hpp"

namespace server_setup::provision {

using process::Command;
using process::CommandEvents;
using process::CommandRunner;
using process::ProcessOutcome;

std::string repo_name(std::string_view url) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole url is taken as the
    // name.
    std::string name(url.substr(url.rfind('/') + 1));
    for (size_t at; (at = name.find(".git")) != std::string::npos;) name.erase(at, 4);
    return name;
}

std::string server_dir(const std::string& folder) {
    return deployment::in_folder(folder, repo_name(repo_url));
}

std::vector<std::string> server_dir_names(const std::string& folder) {
    std::vector<std::string> names{server_dir(folder)};
    std::error_code failure;
    // The error_code overload keeps a folder that does not exist from throwing; the list then
    // holds just the unresolved name. A second name is added when the two differ, as when the
    // folder is reached through a symlink.
    std::filesystem::path resolved = std::filesystem::canonical(names.front(), failure);
    if (!failure && resolved != names.front()) names.push_back(resolved.string());
    return names;
}

std::string start_failure(const Command& command, const process::StartError& failure) {
    if (failure.code() == std::errc::no_such_file_or_directory) {
        return command.args.front() + " was not found on PATH.";
    }
    return failure.what();
}

Command compose_in(const std::string& folder, std::vector<std::string> words) {
    words.insert(words.begin(), {"docker", "compose"});
    return {std::move(words), server_dir(folder)};
}

// Runs a command of a run in the observer's view: its output in the pane, also passed to
// `read` as it comes.
ProcessOutcome run_shown(const Command& command, CommandRunner& runner, RunObserver& observer,
                         const std::function<void(std::string_view)>& read, Stoppable stoppable) {
    CommandEvents events{
        .output =
            [&](std::string_view bytes) {
                observer.command_output(bytes);
                read(bytes);
            },
        .exited = [&] { observer.command_ended(); },
    };
    // Told before the run, so that a program that cannot be started also has its command_started,
    // matched by the command_ended in the catch below.
    observer.command_started(stoppable == Stoppable::yes);
    try {
        return runner.run(command, events, {.stoppable = stoppable == Stoppable::yes});
    } catch (...) {
        observer.command_ended();
        throw;
    }
}

namespace {

// The services that are neither healthy nor running without a health check, as ps tells them
// now; none when it cannot tell. Its output is not the pane's.
std::vector<std::string> services_not_fine(const std::string& folder, CommandRunner& runner) {
    // Collected whole and parsed after ps has ended, since a piece of output may stop in the
    // middle of a JSON value.
    std::string listed;
    CommandEvents events{.output = [&](std::string_view bytes) { listed.append(bytes); }};
    if (!runner
             .run(compose_in(folder, {"ps", "--all", "--format", "json"}), events,
                  process::answered_quietly)
             .succeeded()) {
        return {};
    }
    std::vector<std::string> services;
    // Refused when the project is shared: every container is this folder's.
    for (const ServiceState& service :
         read_project_state(listed, server_dir_names(folder)).services) {
        // read_project_state sorts by service name, so a look at the last name is enough to list a
        // service with several containers once: web unhealthy and web exited (1) give one web.
        if (!service.fine && (services.empty() || services.back() != service.service)) {
            services.push_back(service.service);
        }
    }
    return services;
}

}  // namespace

void show_last_logs(const std::string& folder, CommandRunner& runner, RunObserver& observer) {
    show_last_logs_of(services_not_fine(folder, runner), folder, runner, observer);
}

void show_last_logs_of(const std::vector<std::string>& services, const std::string& folder,
                       CommandRunner& runner, RunObserver& observer) {
    for (const std::string& service : services) {
        // Asked before each service, so a stop during one service's logs skips the rest. The
        // outcome of logs is ignored: when it fails, the next service still gets its turn.
        if (runner.stopped()) return;
        observer.command_output("Last lines of " + service + ":\n");
        // The name is the compose file's: after "--", never an option.
        run_shown(compose_in(folder, {"logs", "--no-color", "--tail", "20", "--", service}), runner,
                  observer, [](std::string_view) {});
    }
}

std::optional<ProcessOutcome> try_run_shown(const Command& command, CommandRunner& runner,
                                            RunObserver& observer,
                                            const std::function<void(std::string_view)>& read,
                                            Stoppable stoppable) {
    try {
        return run_shown(command, runner, observer, read, stoppable);
    } catch (const process::StartError& failure) {
        // run_shown has told command_ended by now, so the reason comes after the command's end.
        // Other exceptions are not caught here and reach the caller.
        observer.command_output(start_failure(command, failure) + "\n");
        return std::nullopt;
    }
}

void refuse_shared_project(const SharedProject& shared, Dialogs& dialogs, RunObserver& observer) {
    observer.command_output("The compose project \"" + shared.name +
                            "\" also holds the containers of " + shared.other_folder +
                            "; starting here would recreate them from this folder's files. "
                            "Give one of the two a COMPOSE_PROJECT_NAME of its own in its "
                            "server/.env.\n");
    const std::string failure = "Another deployment uses this server's compose project name.";
    observer.run_ended(failure);
    dialogs.show_error("Error", failure);
}

Command compose_up(const std::string& folder) {
    return compose_in(folder, {"up", "--detach", "--wait", "--wait-timeout", "300"});
}

}  // namespace server_setup::provision
