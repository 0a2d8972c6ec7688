#include "process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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

namespace server_setup::process {
namespace {

constexpr size_t output_chunk = 1 << 18;
// A flood of output then wakes the reader a quarter as often as the default 64 KiB would.
constexpr int pipe_capacity = 1 << 20;

std::string describe(const Command& command) {
    std::string text = command.args.front();
    if (command.working_directory) text += " in " + *command.working_directory;
    return text;
}

// The executable that `program` names, looked up here and now: execvp would search after the
// child has changed directory, so an empty or relative PATH entry would pick a program out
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

// The signals that end this program, back at their defaults in a child whatever this program
// does with them; SIGPIPE too, which Tcl ignores.
constexpr int signals_set_back[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

// What the child does between fork and exec.
struct ChildSetup {
    int output = -1;         // the pipe its standard output and error go to, if any
    bool own_group = false;  // a process group of its own, so that a stop reaches its children
};

// Between fork and exec only async-signal-safe calls: another thread may hold any lock. Tells
// the parent its errno through `report` and exits, where a step fails.
[[noreturn]] void become_command(const char* executable, char* const* argv, char* const* envp,
                                 const char* directory, const ChildSetup& setup, pid_t parent,
                                 const sigset_t& parent_mask, int report) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int signal : signals_set_back) ::sigaction(signal, &by_default, nullptr);
    // The kernel ends the command with the program, even a program that is killed; a parent
    // gone before this call is not told of, hence the check after it.
    const bool ready = ::prctl(PR_SET_PDEATHSIG, SIGTERM) != -1 && ::getppid() == parent &&
                       (!setup.own_group || ::setpgid(0, 0) != -1) &&
                       (setup.output < 0 || (::dup2(setup.output, STDOUT_FILENO) != -1 &&
                                             ::dup2(setup.output, STDERR_FILENO) != -1)) &&
                       (directory == nullptr || ::chdir(directory) != -1) &&
                       ::sigprocmask(SIG_SETMASK, &parent_mask, nullptr) != -1;
    if (ready) ::execve(executable, argv, envp);
    int failure = errno;
    [[maybe_unused]] ssize_t told = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

// All signals blocked for the life of one of these, on this thread.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    sigset_t previous;
};

pid_t spawn(const Command& command, const ChildSetup& setup) {
    if (command.args.empty()) throw std::invalid_argument("run_command: no program given");
    std::string executable = find_program(command);
    std::vector<char*> argv;
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ChildEnvironment environment(command.environment);
    const char* directory =
        command.working_directory ? command.working_directory->c_str() : nullptr;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) == -1) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int failure = 0;
    {
        // A signal that reached the child before it set its handlers back would run this
        // program's handler there.
        SignalsBlocked blocked;
        pid = ::fork();
        failure = errno;
        if (pid == 0) {
            become_command(executable.c_str(), argv.data(), environment.get(), directory, setup,
                           parent, blocked.previous, report[1]);
        }
    }
    ::close(report[1]);
    if (pid == -1) {
        ::close(report[0]);
        throw std::system_error(failure, std::generic_category(), "fork");
    }
    ssize_t told;
    while ((told = ::read(report[0], &failure, sizeof failure)) == -1 && errno == EINTR) {
    }
    ::close(report[0]);
    if (told == sizeof failure) {  // exec's close-on-exec leaves the pipe empty
        while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        throw StartError(failure, std::generic_category(), "cannot run " + describe(command));
    }
    return pid;
}

ProcessOutcome outcome_of(int status) {
    if (WIFSIGNALED(status)) return ProcessOutcome::signalled(WTERMSIG(status));
    return ProcessOutcome::exited(WEXITSTATUS(status));
}

}  // namespace

ProcessOutcome run_command(const Command& command) {
    pid_t pid = spawn(command, {});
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
    pid_t pid = -1;
    try {
        pid = spawn(command, {.output = pipe_ends[1], .own_group = true});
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

}  // namespace server_setup::process
