/*
 * Sorts a path into one of three states, going from the cheapest test to the costliest: the file
 * system first, then git, each question asked only once the one before has passed. The first
 * failing test settles the answer, so later questions can rely on the earlier ones. Every git
 * question goes through one helper that gathers the output and strips its line end, which lets
 * answers be compared as plain strings.
 */
#include "deployment/clone_folder.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace server_setup::deployment {
namespace {

using process::Command;
using process::CommandEvents;
using process::CommandRunner;

bool is_empty_directory(const std::string& folder) {
    std::error_code failure;
    // An error counts as not empty, so an unreadable folder is never reported as free.
    return std::filesystem::is_empty(folder, failure) && !failure;
}

}  // namespace

GitAnswer ask_git(CommandRunner& runner, const std::string& folder,
                  const std::vector<std::string>& question) {
    Command command{{"git", "-C", folder, "-c", "core.fsmonitor=false", "-c",
                     "core.hooksPath=/dev/null", "-c", "protocol.allow=never"},
                    std::nullopt,
                    {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "GIT_NO_LAZY_FETCH=1"}};
    // The question goes last because git takes -C and -c only before its subcommand.
    command.args.insert(command.args.end(), question.begin(), question.end());
    std::string output;
    CommandEvents events{.output = [&](std::string_view bytes) { output.append(bytes); }};
    bool succeeded = runner.run(command, events, process::answered_quietly).succeeded();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return {succeeded, output};
}

CloneFolder look_at_clone_folder(CommandRunner& runner, const std::string& folder,
                                 std::string_view url) {
    struct stat status {};
    // lstat does not follow links: a symbolic link, even a dangling one or one to an empty folder,
    // is in the way.
    if (::lstat(folder.c_str(), &status) == -1) {
        return {errno == ENOENT ? CloneFolder::State::free : CloneFolder::State::in_the_way, ""};
    }
    if (!S_ISDIR(status.st_mode)) return {CloneFolder::State::in_the_way, ""};
    if (is_empty_directory(folder)) return {CloneFolder::State::free, ""};

    GitAnswer top = ask_git(runner, folder, {"rev-parse", "--show-toplevel"});
    if (!top.succeeded) return {CloneFolder::State::in_the_way, top.output};
    std::error_code failure;
    // Git prints the resolved path, hence canonical here; if that fails it yields an empty path,
    // which differs from git's answer and so refuses.
    if (std::filesystem::path(top.output) != std::filesystem::canonical(folder, failure)) {
        return {CloneFolder::State::in_the_way, ""};  // inside another work tree
    }
    GitAnswer origin = ask_git(runner, folder, {"config", "--get", "remote.origin.url"});
    if (!origin.succeeded || origin.output != url) return {CloneFolder::State::in_the_way, ""};
    // A clone cut short, or a partial one whose commit is not there.
    GitAnswer head = ask_git(runner, folder, {"rev-parse", "--verify", "HEAD^{commit}"});
    if (!head.succeeded) return {CloneFolder::State::in_the_way, head.output};
    return {CloneFolder::State::clone_of_url, ""};
}

}  // namespace server_setup::deployment
