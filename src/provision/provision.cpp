#include "provision/provision.hpp"

#include <filesystem>

#include "deployment/env_file.hpp"

namespace server_setup::provision {

using process::Command;
using process::CommandEvents;
using process::CommandRunner;
using process::ProcessOutcome;

std::string repo_name(std::string_view url) {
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

}  // namespace server_setup::provision
