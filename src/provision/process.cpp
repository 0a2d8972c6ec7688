#include "provision/process.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace server_setup::provision {
namespace {

// posix_spawn's attribute objects must be destroyed on every path, the error paths included.
class SpawnFileActions {
  public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

std::string describe(const Command& command) {
    std::string text = command.args.front();
    if (command.working_directory) text += " in " + *command.working_directory;
    return text;
}

// The executable that `program` names, looked up here and now: posix_spawnp would search after
// the child has changed directory, so an empty or relative PATH entry would pick a program out
// of that directory (a clone's own "docker", say). Only absolute entries are searched.
std::string find_program(const Command& command) {
    const std::string& program = command.args.front();
    if (program.find('/') != std::string::npos) return std::filesystem::absolute(program);
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t start = 0, end; start <= directories.size(); start = end + 1) {
        end = std::min(directories.find(':', start), directories.size());
        std::string directory = directories.substr(start, end - start);
        if (directory.empty() || directory.front() != '/') continue;
        std::string candidate = directory + "/" + program;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw StartError(ENOENT, std::generic_category(), "cannot run " + describe(command));
}

}  // namespace

ProcessOutcome run_command(const Command& command) {
    if (command.args.empty()) throw std::invalid_argument("run_command: no program given");

    std::string executable = find_program(command);
    SpawnFileActions actions;
    if (command.working_directory) {
        int failure =
            posix_spawn_file_actions_addchdir_np(actions.get(), command.working_directory->c_str());
        if (failure != 0) throw StartError(failure, std::generic_category(), describe(command));
    }
    std::vector<char*> argv;
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int failure =
        posix_spawn(&pid, executable.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (failure != 0) {
        throw StartError(failure, std::generic_category(), "cannot run " + describe(command));
    }

    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (WIFSIGNALED(status)) return ProcessOutcome::signalled(WTERMSIG(status));
    return ProcessOutcome::exited(WEXITSTATUS(status));
}

}  // namespace server_setup::provision
