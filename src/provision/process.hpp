// Runs a program from the search path with an argument vector and waits for it. The child
// inherits the environment and the standard streams; how it ended is told apart from a
// program that could not be started at all, which throws. The program is looked up in the
// absolute entries of PATH before the child changes directory.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace server_setup::provision {

struct Command {
    std::vector<std::string> args;  // args[0] is looked up on PATH unless it holds a "/"
    // The child's; the caller's is left alone.
    std::optional<std::string> working_directory = std::nullopt;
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

}  // namespace server_setup::provision
