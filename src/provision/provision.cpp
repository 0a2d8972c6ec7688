#include "provision/provision.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>

#include "deployment/clone_folder.hpp"
#include "deployment/env_file.hpp"
#include "deployment/env_format.hpp"
#include "deployment/project_name.hpp"
#include "provision/server_state.hpp"

namespace server_setup::provision {
namespace {

using deployment::CloneFolder;
using deployment::DefaultEntry;
using deployment::in_folder;
using deployment::look_at_clone_folder;
using deployment::portal_env_keys;
using deployment::portal_env_text;
using deployment::server_env_keys;
using deployment::server_env_text;
using deployment::SetupSettings;
using deployment::write_env_file;
using process::Command;
using process::CommandEvents;
using process::CommandRunner;
using process::ProcessOutcome;

struct Step {
    std::string_view name;
    int share;  // of the bar, in percent: most of it is the commands'
};
constexpr Step steps[step_count] = {
    {"Cloning the server repository", 30}, {"Writing server/.env", 2},
    {"Cloning the admin portal", 30},      {"Writing admin-portal/.env", 2},
    {"Pulling the Docker images", 36},
};

Command git_clone(std::string_view url, const std::string& folder) {
    // A command in a process group of its own cannot read the terminal: a clone that would ask
    // for a login fails at once with git's reason, which the window shows.
    std::optional<std::string> directory;
    if (in_folder(folder, ".") != ".") directory = folder;
    return {{"git", "clone", "--progress", std::string(url)}, directory, {"GIT_TERMINAL_PROMPT=0"}};
}

// Why the folder cannot take the deployment, or "" when it can.
std::string folder_unusable(const std::string& folder) {
    const std::string path = in_folder(folder, ".");
    struct stat status {};
    if (::stat(path.c_str(), &status) == -1) return std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return std::strerror(ENOTDIR);
    if (::access(path.c_str(), W_OK | X_OK) == -1) return std::strerror(errno);
    return "";
}

// The project name a server/.env without one gets: the one its running containers have, else
// the folder's own.
DefaultEntry project_name_entry(const SetupSettings& settings) {
    std::string name = settings.running_project;
    if (!deployment::is_project_name(name)) {
        const std::filesystem::path folder = settings.folder.empty()
                                                 ? std::filesystem::current_path()
                                                 : std::filesystem::absolute(settings.folder);
        name = deployment::project_name_for(folder.string());
    }
    return {deployment::project_name_key,
            std::string(deployment::project_name_key) + "=" + name + "\n"};
}

// Reads a command's output as it comes, and says how far within its step it has come.
using ProgressReader = std::function<std::optional<int>(std::string_view bytes)>;

ProgressReader clone_progress() {
    return [clone = CloneProgress()](std::string_view bytes) mutable {
        clone.feed(bytes);
        return clone.percent();
    };
}

ProgressReader pull_progress() {
    return [pull = PullProgress()](std::string_view bytes) mutable {
        pull.feed(bytes);
        return pull.percent();
    };
}

// Runs a command of a run in the observer's view: its output in the pane, also passed to
// `read` as it comes.
ProcessOutcome run_shown(const Command& command, CommandRunner& runner, RunObserver& observer,
                         const std::function<void(std::string_view)>& read) {
    CommandEvents events{
        .output =
            [&](std::string_view bytes) {
                observer.command_output(bytes);
                read(bytes);
            },
        .exited = [&] { observer.command_ended(); },
    };
    observer.command_started();
    try {
        return runner.run(command, events);
    } catch (...) {
        observer.command_ended();
        throw;
    }
}

// Tells the observer of each step and of the bar's share, which only grows.
class Steps {
  public:
    Steps(Dialogs& dialogs, CommandRunner& runner, RunObserver& observer)
        : dialogs_(dialogs), runner_(runner), observer_(observer) {}

    void begin(int number) {
        number_ = number;
        observer_.step_started(number, steps[number - 1].name);
    }

    void done() {
        shares_done_ += steps[number_ - 1].share;
        show(shares_done_);
    }

    bool failed(const std::string& message) {
        observer_.run_ended("Failed at step " + position());
        dialogs_.show_error("Error", message);
        return false;
    }

    // The step's command to its end; false, after its dialog, when it failed or was stopped.
    bool command(const Command& command, ProgressReader progress,
                 const std::string& failure_message) {
        ProcessOutcome outcome =
            run_shown(command, runner_, observer_, [&](std::string_view bytes) {
                if (std::optional<int> percent = progress(bytes)) within(*percent);
            });
        if (runner_.stopped()) {
            const std::string how = "Setup stopped at step " + position() + ".";
            observer_.run_ended(how);
            dialogs_.show_warning("Stopped", how);
            return false;
        }
        if (!outcome.succeeded()) return failed(failure_message);
        done();
        return true;
    }

    // The step's clone: made, or kept where it is there already; false, after the step's
    // dialog, when something else is in the way or the clone failed or was stopped.
    bool clone(std::string_view url, const std::string& deployment,
               const std::string& failure_message) {
        const std::string folder = repo_name(url);
        CloneFolder found = look_at_clone_folder(runner_, in_folder(deployment, folder), url);
        switch (found.state) {
            case CloneFolder::State::free:
                return command(git_clone(url, deployment), clone_progress(), failure_message);
            case CloneFolder::State::clone_of_url:
                observer_.command_output(folder + "/ is already a clone of " + std::string(url) +
                                         "; it is kept as it is.\n");
                done();
                return true;
            case CloneFolder::State::in_the_way:
                if (!found.git_says.empty()) observer_.command_output(found.git_says + "\n");
                observer_.command_output(folder + "/ is in the way: it is not a clone of " +
                                         std::string(url) +
                                         ". Move it away, or run the setup in another folder.\n");
                break;
        }
        return failed(failure_message);
    }

  private:
    std::string position() const {
        return std::to_string(number_) + " of " + std::to_string(step_count) + ": " +
               std::string(steps[number_ - 1].name);
    }

    void within(int percent) { show(shares_done_ + steps[number_ - 1].share * percent / 100); }

    void show(int percent) {
        if (percent <= shown_) return;
        shown_ = percent;
        observer_.progress(percent);
    }

    Dialogs& dialogs_;
    CommandRunner& runner_;
    RunObserver& observer_;
    int number_ = 0;
    int shares_done_ = 0;
    int shown_ = 0;
};

}  // namespace

std::string repo_name(std::string_view url) {
    std::string name(url.substr(url.rfind('/') + 1));
    for (size_t at; (at = name.find(".git")) != std::string::npos;) name.erase(at, 4);
    return name;
}

void setup_server(const SetupSettings& settings, Dialogs& dialogs, CommandRunner& runner,
                  RunObserver& observer) {
    const std::string& folder = settings.folder;
    Steps run(dialogs, runner, observer);
    run.begin(1);
    if (std::string why = folder_unusable(folder); !why.empty()) {
        observer.command_output("The folder " + in_folder(folder, ".") +
                                " cannot take the deployment: " + why + ".\n");
        run.failed("Failed to clone base repository");
        return;
    }
    if (!run.clone(repo_url, folder, "Failed to clone base repository")) return;

    run.begin(2);
    try {
        // Every secret of the deployment is in this file: only its owner may read it.
        write_env_file(server_dir(folder) + "/.env", server_env_text(settings), server_env_keys(),
                       mode_t{0600}, {project_name_entry(settings)});
    } catch (const std::exception& failure) {
        run.failed(std::string("Error writing .env file: ") + failure.what());
        return;
    }
    run.done();

    run.begin(3);
    if (!run.clone(portal_url, folder, "Failed to set up admin portal")) return;

    run.begin(4);
    write_env_file(in_folder(folder, repo_name(portal_url)) + "/.env", portal_env_text(settings),
                   portal_env_keys());
    run.done();

    run.begin(5);
    if (!run.command(compose_in(folder, {"pull"}), pull_progress(),
                     "Failed to pull Docker images")) {
        return;
    }
    observer.run_ended("Done");
    dialogs.show_info("Success", "Server setup completed successfully!");
}

std::string server_dir(const std::string& folder) {
    return in_folder(folder, repo_name(repo_url));
}

std::vector<std::string> server_dir_names(const std::string& folder) {
    std::vector<std::string> names{server_dir(folder)};
    std::error_code failure;
    std::filesystem::path resolved = std::filesystem::canonical(names.front(), failure);
    if (!failure && resolved != names.front()) names.push_back(resolved.string());
    return names;
}

std::string docker_start_failure(const process::StartError& failure) {
    if (failure.code() == std::errc::no_such_file_or_directory) {
        return "docker was not found on PATH.";
    }
    return failure.what();
}

Command compose_in(const std::string& folder, std::vector<std::string> words) {
    words.insert(words.begin(), {"docker", "compose"});
    return {std::move(words), server_dir(folder)};
}

namespace {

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
        observer.run_ended(failure);
        dialogs.show_error("Error", failure);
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
        const std::string failure = "Another deployment uses this server's compose project name.";
        observer.run_ended(failure);
        dialogs.show_error("Error", failure);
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
