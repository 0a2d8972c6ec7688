#include "provision/process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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

}  // namespace

ProcessOutcome run_command(const Command& command) {
    if (command.args.empty()) throw std::invalid_argument("run_command: no program given");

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
    int failure = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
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
