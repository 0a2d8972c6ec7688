#include "provision/setup_run.hpp"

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
#include "provision/command_progress.hpp"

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
using process::CommandRunner;
using process::ProcessOutcome;

struct Step {
    std::string_view name;
    int share;  // of the bar, in percent: most of it is the commands'
};
constexpr int step_count = 5;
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

// The folder as the Folder row shows it, also when it is the working folder ("").
std::string folder_shown(const std::string& folder) {
    if (!folder.empty()) return folder;
    std::error_code failure;
    const std::filesystem::path working = std::filesystem::current_path(failure);
    return failure ? "." : working.string();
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
// the folder's own; none while it is not known whether containers run.
std::vector<DefaultEntry> project_name_entry(const SetupSettings& settings) {
    if (!settings.running_project) return {};
    std::string name = *settings.running_project;
    if (!deployment::is_project_name(name)) {
        const std::filesystem::path folder = settings.folder.empty()
                                                 ? std::filesystem::current_path()
                                                 : std::filesystem::absolute(settings.folder);
        name = deployment::project_name_for(folder.string());
    }
    return {{deployment::project_name_key,
             std::string(deployment::project_name_key) + "=" + name + "\n"}};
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

// Tells the observer of each step and of the bar's share, which only grows.
class Steps {
  public:
    Steps(Dialogs& dialogs, CommandRunner& runner, RunObserver& observer)
        : dialogs_(dialogs), runner_(runner), observer_(observer) {}

    void begin(int number) {
        number_ = number;
        observer_.step_started(number, step_count, steps[number - 1].name);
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
                return new_clone(url, deployment, in_folder(deployment, folder), failure_message);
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
    // A clone that git could not finish ("Clone succeeded, but checkout failed" on a full disk)
    // leaves what it made, which the next press would keep as a clone: it goes. The folder was
    // missing or empty; one that was there before stays, emptied again.
    bool new_clone(std::string_view url, const std::string& deployment, const std::string& folder,
                   const std::string& failure_message) {
        std::error_code failure;
        const bool was_there = std::filesystem::exists(folder, failure) || failure;
        if (command(git_clone(url, deployment), clone_progress(), failure_message)) return true;
        if (!was_there) {
            std::filesystem::remove_all(folder, failure);
        } else if (std::filesystem::is_directory(folder, failure)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
                std::filesystem::remove_all(entry.path(), failure);
            }
        }
        return false;
    }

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

void setup_server(const SetupSettings& settings, Dialogs& dialogs, CommandRunner& runner,
                  RunObserver& observer) {
    const std::string& folder = settings.folder;
    Steps run(dialogs, runner, observer);
    run.begin(1);
    if (std::string why = folder_unusable(folder); !why.empty()) {
        observer.command_output("The folder " + folder_shown(folder) +
                                " cannot take the deployment: " + why + ".\n");
        run.failed("Failed to clone base repository");
        return;
    }
    if (!run.clone(repo_url, folder, "Failed to clone base repository")) return;

    run.begin(2);
    try {
        // Every secret of the deployment is in this file: only its owner may read it.
        write_env_file(server_dir(folder) + "/.env", server_env_text(settings), server_env_keys(),
                       mode_t{0600}, project_name_entry(settings));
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

}  // namespace server_setup::provision
