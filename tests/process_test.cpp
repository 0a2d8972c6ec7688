#include "process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <sstream>

#include "support/scratch.hpp"

namespace server_setup::process {
namespace {

using testing::EnvironmentOverride;
using testing::pid_in_file;
using testing::process_alive;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

TEST(run_command, tells_exit_status_and_signal_apart) {
    struct Case {
        const char* name;
        const char* script;
        ProcessOutcome expected;
    } cases[] = {
        {"success", "exit 0", ProcessOutcome::exited(0)},
        {"failure", "exit 3", ProcessOutcome::exited(3)},
        // A signalled child's exit-status bits are zero: never a success all the same.
        {"terminated", "kill -TERM $$", ProcessOutcome::signalled(SIGTERM)},
        {"killed", "kill -KILL $$", ProcessOutcome::signalled(SIGKILL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOutcome outcome = run_command({{"sh", "-c", c.script}});
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(outcome.succeeded(), c.expected == ProcessOutcome::exited(0));
    }
}

TEST(run_command, a_missing_program_throws_with_errno_instead_of_exiting_127) {
    try {
        run_command({{"server-setup-no-such-program", "clone"}});
        FAIL() << "expected a StartError";
    } catch (const StartError& failure) {
        EXPECT_EQ(failure.code().value(), ENOENT);
        EXPECT_NE(std::string(failure.what()).find("server-setup-no-such-program"),
                  std::string::npos);
    }
}

// Docker's own packages install a directory /usr/libexec/docker, which may come first on PATH.
TEST(run_command, passes_over_what_is_not_an_executable_file_earlier_on_path) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a directory", [](const auto& at) { std::filesystem::create_directory(at); }},
        {"a file without execute permission",
         [](const auto& at) { write_file(at, "#!/bin/sh\nexit 0\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        EnvironmentOverride environment;
        for (const char* directory : {"early", "late"})
            std::filesystem::create_directory(directory);
        c.make(scratch.path() / "early" / "tool");
        write_file("late/tool", "#!/bin/sh\nexit 7\n");
        std::filesystem::permissions("late/tool", std::filesystem::perms::owner_all);
        environment.set(
            "PATH", (scratch.path() / "early").string() + ":" + (scratch.path() / "late").string());
        EXPECT_EQ(run_command({{"tool"}}), ProcessOutcome::exited(7));
    }
}

// As the shell does, an unset PATH searches the system's directories.
TEST(run_command, without_path_searches_the_default_directories) {
    EnvironmentOverride environment;
    environment.set("PATH", std::nullopt);
    EXPECT_EQ(run_command({{"sh", "-c", "exit 4"}}), ProcessOutcome::exited(4));
}

TEST(run_command, runs_in_the_given_working_directory_and_leaves_the_callers_alone) {
    ScratchDirectory scratch;
    std::filesystem::create_directory("inner");
    ProcessOutcome outcome = run_command({{"sh", "-c", "pwd -P > where"}, "inner"});
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(read_file("inner/where"), std::filesystem::canonical("inner").string() + "\n");
    EXPECT_EQ(std::filesystem::current_path(), scratch.path());
}

// The path names the caller's file: the child's working directory holds another of that name.
TEST(run_command, a_program_named_by_a_relative_path_is_found_before_the_change_of_directory) {
    ScratchDirectory scratch;
    std::filesystem::create_directory("inner");
    for (const char* tool : {"tool", "inner/tool"}) {
        write_file(tool, std::string("#!/bin/sh\nexit ") + (tool[0] == 't' ? "5" : "6") + "\n");
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(run_command({{"./tool"}, "inner"}), ProcessOutcome::exited(5));
}

TEST(run_command, a_missing_working_directory_is_a_start_failure) {
    ScratchDirectory scratch;
    EXPECT_THROW(run_command({{"true"}, "absent"}), StartError);
}

TEST(run_command, arguments_reach_the_child_unsplit_and_uninterpreted) {
    ScratchDirectory scratch;
    const std::string tricky = "a b;$(touch pwned)'\"*";
    ProcessOutcome outcome = run_command({{"sh", "-c", "printf '%s' \"$1\" > out", "sh", tricky}});
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(read_file("out"), tricky);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace server_setup::process

namespace server_setup::process {
namespace {

// Reads the pipe to its end, without an event loop: the pipe does not block.
std::string all_output(ChildProcess& child) {
    std::string output;
    while (std::optional<std::string_view> bytes = child.read_output()) output += *bytes;
    return output;
}

TEST(ChildProcess, puts_standard_output_and_error_on_one_pipe_and_tells_the_exit) {
    ChildProcess child = ChildProcess::start({{"sh", "-c", "echo out; echo err >&2; exit 3"}});
    EXPECT_EQ(all_output(child), "out\nerr\n");
    std::optional<ProcessOutcome> outcome;
    while (!(outcome = child.reap())) {
        pollfd exited{child.exit_descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&exited, 1, 10000), 1);
    }
    EXPECT_EQ(*outcome, ProcessOutcome::exited(3));
}

TEST(ChildProcess, takes_the_environments_overrides_in_place_of_the_inherited_settings) {
    EnvironmentOverride environment;
    environment.set("GIT_TERMINAL_PROMPT", "1");
    // env prints the environment as it was handed over; a shell would fold a repeated name.
    ChildProcess child = ChildProcess::start({{"env"}, std::nullopt, {"GIT_TERMINAL_PROMPT=0"}});
    std::string prompts;
    std::istringstream lines(all_output(child));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("GIT_TERMINAL_PROMPT=")) prompts += line + "\n";
    }
    EXPECT_EQ(prompts, "GIT_TERMINAL_PROMPT=0\n");
}

// The child leads a group of its own: a signal to the group reaches what it started, and a
// child dropped while it runs takes its whole group with it.
TEST(ChildProcess, its_group_holds_what_it_started_and_goes_with_it) {
    ScratchDirectory scratch;
    const char* script = "sleep 60 & echo $! > grandchild; wait";
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped while running" : "signalled");
        std::filesystem::remove("grandchild");
        std::optional<ChildProcess> child = ChildProcess::start({{"sh", "-c", script}});
        while (pid_in_file("grandchild") == 0) ::usleep(10000);
        pid_t sleeper = pid_in_file("grandchild");
        EXPECT_NE(::getpgid(sleeper), ::getpgid(0));
        if (dropped) {
            child.reset();
        } else {
            child->signal_group(SIGTERM);
            pollfd exited{child->exit_descriptor(), POLLIN, 0};
            ASSERT_EQ(::poll(&exited, 1, 10000), 1);
            EXPECT_EQ(child->reap(), ProcessOutcome::signalled(SIGTERM));
        }
        // The sleeper is not our child: another process reaps it, if any does.
        for (int i = 0; i < 500 && process_alive(sleeper); ++i) ::usleep(10000);
        EXPECT_FALSE(process_alive(sleeper));
    }
}

// The program ignores SIGPIPE, as Tcl has it do: git and docker must still die of it as they
// expect, not go on with EPIPE. And the output is read without ever blocking the loop.
TEST(ChildProcess, starts_with_sigpipe_at_its_default_and_a_non_blocking_pipe) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    ChildProcess child = ChildProcess::start({{"cat", "/proc/self/status"}});
    EXPECT_NE(::fcntl(child.output_descriptor(), F_GETFL) & O_NONBLOCK, 0);
    std::string ignored;
    std::istringstream lines(all_output(child));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("SigIgn:")) ignored = line.substr(7);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_FALSE(ignored.empty());
    const unsigned long mask = std::stoul(ignored, nullptr, 16);
    EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0ul) << ignored;
}

TEST(ChildProcess, a_missing_program_throws_before_anything_starts) {
    EXPECT_THROW(ChildProcess::start({{"server-setup-no-such-program"}}), StartError);
}

}  // namespace
}  // namespace server_setup::process
