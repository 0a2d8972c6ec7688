#include "provision/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace server_setup::provision {
namespace {

constexpr size_t output_chunk = 1 << 18;
// A flood of output then wakes the reader a quarter as often as the default 64 KiB would.
constexpr int pipe_capacity = 1 << 20;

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

// The environment the child gets: the program's own, with `overrides` in place of the
// settings of the same names.
class ChildEnvironment {
  public:
    // The pointers point into `overrides`, which must outlive this.
    explicit ChildEnvironment(const std::vector<std::string>& overrides) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view setting(*entry);
            bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](auto& o) {
                return setting.substr(0, setting.find('=') + 1) == o.substr(0, o.find('=') + 1);
            });
            if (!overridden) pointers_.push_back(*entry);
        }
        for (const std::string& o : overrides) pointers_.push_back(const_cast<char*>(o.c_str()));
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

  private:
    std::vector<char*> pointers_;
};

pid_t spawn(const Command& command, SpawnFileActions& actions,
            const posix_spawnattr_t* attributes) {
    if (command.args.empty()) throw std::invalid_argument("run_command: no program given");
    std::string executable = find_program(command);
    if (command.working_directory) {
        int failure =
            posix_spawn_file_actions_addchdir_np(actions.get(), command.working_directory->c_str());
        if (failure != 0) throw StartError(failure, std::generic_category(), describe(command));
    }
    std::vector<char*> argv;
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ChildEnvironment environment(command.environment);

    pid_t pid = 0;
    int failure = posix_spawn(&pid, executable.c_str(), actions.get(), attributes, argv.data(),
                              environment.get());
    if (failure != 0) {
        throw StartError(failure, std::generic_category(), "cannot run " + describe(command));
    }
    return pid;
}

ProcessOutcome outcome_of(int status) {
    if (WIFSIGNALED(status)) return ProcessOutcome::signalled(WTERMSIG(status));
    return ProcessOutcome::exited(WEXITSTATUS(status));
}

// A process group of its own, so that a stop reaches whatever the command started; the
// signals that end this program back at their defaults, whatever it does with them.
class GroupLeaderAttributes {
  public:
    GroupLeaderAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    }
    ~GroupLeaderAttributes() { posix_spawnattr_destroy(&attributes_); }
    GroupLeaderAttributes(const GroupLeaderAttributes&) = delete;
    GroupLeaderAttributes& operator=(const GroupLeaderAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

}  // namespace

ProcessOutcome run_command(const Command& command) {
    SpawnFileActions actions;
    pid_t pid = spawn(command, actions, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    return outcome_of(status);
}

ChildProcess ChildProcess::start(const Command& command) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) == -1) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    SpawnFileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], STDERR_FILENO);
    GroupLeaderAttributes attributes;
    pid_t pid = -1;
    try {
        pid = spawn(command, actions, attributes.get());
    } catch (...) {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        throw;
    }
    ::close(pipe_ends[1]);
    ::fcntl(pipe_ends[0], F_SETFL, ::fcntl(pipe_ends[0], F_GETFL) | O_NONBLOCK);
    // Over the user's pipe quota this fails, and the pipe keeps its 64 KiB.
    ::fcntl(pipe_ends[0], F_SETPIPE_SZ, pipe_capacity);
    // Owned from here on, so that a failure below still ends and reaps the child.
    ChildProcess child(pid, pipe_ends[0], -1);
    child.exit_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child.exit_ == -1) throw std::system_error(errno, std::generic_category(), "pidfd_open");
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      exit_(std::exchange(other.exit_, -1)),
      reaped_(other.reaped_),
      buffer_(std::move(other.buffer_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    for (int descriptor : {output_, exit_}) {
        if (descriptor >= 0) ::close(descriptor);
    }
}

std::optional<std::string_view> ChildProcess::read_output() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(output_chunk);
    for (;;) {
        ssize_t got = ::read(output_, buffer_.get(), output_chunk);
        if (got == 0) return std::nullopt;
        if (got > 0) return std::string_view(buffer_.get(), static_cast<size_t>(got));
        if (errno == EAGAIN) return "";
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

std::optional<ProcessOutcome> ChildProcess::reap() {
    if (reaped_) throw std::logic_error("ChildProcess::reap: reaped already");
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == -1) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (reaped == 0) return std::nullopt;
    reaped_ = true;
    return outcome_of(status);
}

// Also after the leader is reaped: its pid names the group for as long as any member is left.
void ChildProcess::signal_group(int signal) {
    ::kill(-pid_, signal);
}

}  // namespace server_setup::provision
