// Runs a program from the search path with an argument vector, and waits for it or lets the
// event loop watch it. The child inherits the environment; how it ended is told apart from a
// program that could not be started at all, which throws. The program is looked up in the
// absolute entries of PATH before the child changes directory. A child gets SIGTERM from the
// kernel when the program dies, however it dies.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace server_setup::process {

struct Command {
    std::vector<std::string> args;  // args[0] is looked up on PATH unless it holds a "/"
    // The child's; the caller's is left alone.
    std::optional<std::string> working_directory = std::nullopt;
    // "NAME=value" settings that take the place of the inherited ones of the same name.
    std::vector<std::string> environment = {};
};

// How a child process ended: with an exit status, or by a signal.
class ProcessOutcome {
  public:
    static ProcessOutcome exited(int status) { return ProcessOutcome(false, status); }
    static ProcessOutcome signalled(int signal) { return ProcessOutcome(true, signal); }

    bool succeeded() const { return !by_signal_ && number_ == 0; }
    bool was_signalled() const { return by_signal_; }
    int exit_status() const { return by_signal_ ? -1 : number_; }
    int signal() const { return by_signal_ ? number_ : 0; }
    bool operator==(const ProcessOutcome&) const = default;

  private:
    ProcessOutcome(bool by_signal, int number) : by_signal_(by_signal), number_(number) {}
    bool by_signal_;
    int number_;
};

// The program could not be started (not found, not executable, no such working directory).
class StartError : public std::system_error {
  public:
    using std::system_error::system_error;
};

ProcessOutcome run_command(const Command& command);

// A child in a process group of its own, its standard output and error on one pipe, its
// standard input inherited. Move-only; dropping one that has not been reaped ends its group
// with SIGKILL and reaps it, so that no command outlives its owner.
class ChildProcess {
  public:
    static ChildProcess start(const Command& command);  // throws StartError

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    int output_descriptor() const { return output_; }  // non-blocking
    int exit_descriptor() const { return exit_; }      // readable once the child has exited
    // Up to 256 KiB of what the pipe holds now, without waiting: empty when nothing is there,
    // nullopt at its end. The bytes stay valid until the next read.
    std::optional<std::string_view> read_output();
    // How the child ended, once it has; never waits.
    std::optional<ProcessOutcome> reap();
    // To the child and everything it started that stayed in its group.
    void signal_group(int signal);

  private:
    ChildProcess(pid_t pid, int output, int exit) : pid_(pid), output_(output), exit_(exit) {}
    pid_t pid_;
    int output_;
    int exit_;
    bool reaped_ = false;
    std::unique_ptr<char[]> buffer_;  // made at the first read
};

}  // namespace server_setup::process
