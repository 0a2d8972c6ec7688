#include "process/command_runner.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "process/termination_signals.hpp"
#include "support/recording_observer.hpp"
#include "support/scratch.hpp"

namespace server_setup::process {
namespace {

using testing::pid_in_file;
using testing::process_alive;
using testing::ScratchDirectory;

class CommandRunnerTest : public ::testing::Test {
  protected:
    ScratchDirectory scratch;
    testing::TestRun run;
    CommandRunner& runner = run.runner;
};

TEST_F(CommandRunnerTest, passes_the_output_on_as_it_comes_and_tells_the_exit) {
    std::vector<std::string> reads;
    bool exited = false;
    CommandEvents events{
        .output = [&](std::string_view bytes) { reads.emplace_back(bytes); },
        .exited = [&] { exited = true; },
    };
    ProcessOutcome outcome =
        runner.run({{"sh", "-c", "printf one; sleep 0.3; printf two >&2; exit 4"}}, events);
    EXPECT_EQ(outcome, ProcessOutcome::exited(4));
    EXPECT_EQ(reads, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(exited);
    EXPECT_FALSE(runner.busy());
    EXPECT_FALSE(runner.stopped());
}

// The command beside goes on while run() runs others; joined, it is what a stop ends; dropped,
// it is ended with its group.
TEST_F(CommandRunnerTest, a_command_beside_runs_along_and_is_stopped_while_joined) {
    runner.start_beside({{"sh", "-c", "sleep 0.3; echo listed; exit 3"}});
    EXPECT_EQ(runner.run({{"sh", "-c", "echo first"}}), ProcessOutcome::exited(0));
    EXPECT_FALSE(runner.busy());
    CommandRunner::Joined joined = runner.join_beside();
    EXPECT_EQ(joined.outcome, ProcessOutcome::exited(3));
    EXPECT_EQ(joined.output, "listed\n");

    runner.start_beside({{"sh", "-c", "sleep 60 & echo $! > sleeper; wait"}});
    run.stop_once([] { return pid_in_file("sleeper") != 0; });
    joined = runner.join_beside();
    EXPECT_EQ(joined.outcome, ProcessOutcome::signalled(SIGTERM));
    EXPECT_TRUE(runner.stopped());
    auto gone = [](int pid) {
        for (int i = 0; i < 500 && process_alive(pid); ++i) ::usleep(10000);
        return !process_alive(pid);
    };
    EXPECT_TRUE(gone(pid_in_file("sleeper")));

    // One not joined is ended on its own.
    runner.start_beside({{"sh", "-c", "sleep 60 & echo $! > left; wait"}});
    runner.run({{"sh", "-c", "while [ ! -s left ]; do sleep 0.01; done"}});
    runner.end_beside();
    EXPECT_TRUE(gone(pid_in_file("left")));
}

// A stop reaches what the command started too; what ignores SIGTERM gets SIGKILL after the
// grace, and nothing of the group is left either way.
TEST_F(CommandRunnerTest, a_stop_ends_the_whole_group_with_term_and_then_kill) {
    struct Case {
        const char* name;
        const char* script;
        ProcessOutcome expected;
    } cases[] = {
        {"one that ends on SIGTERM", "sleep 60 & echo $! > sleeper; wait",
         ProcessOutcome::signalled(SIGTERM)},
        {"one that ignores it", "trap '' TERM; sleep 60 & echo $! > sleeper; wait; wait",
         ProcessOutcome::signalled(SIGKILL)},
        // What is left gets no rest of the grace: SIGKILL as the leader's exit comes.
        {"a leader that ends on it, and a child that ignores it",
         "(trap '' TERM; sleep 60) & echo $! > sleeper; wait", ProcessOutcome::signalled(SIGTERM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("sleeper");
        run.stop_once([] { return pid_in_file("sleeper") != 0; });
        EXPECT_EQ(runner.run({{"sh", "-c", c.script}}), c.expected);
        EXPECT_TRUE(runner.stopped());
        int sleeper = pid_in_file("sleeper");
        ASSERT_NE(sleeper, 0);
        for (int i = 0; i < 500 && process_alive(sleeper); ++i) ::usleep(10000);
        EXPECT_FALSE(process_alive(sleeper));
    }
}

// A command that ignores SIGTERM is gone once the grace is over, not merely some time later.
TEST_F(CommandRunnerTest, a_command_that_ignores_term_is_killed_when_the_grace_ends) {
    run.stop_once([] { return pid_in_file("sleeper") != 0; });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        runner.run({{"sh", "-c", "trap '' TERM; echo $$ > sleeper; while :; do sleep 1; done"}}),
        ProcessOutcome::signalled(SIGKILL));
    // The stop comes within 50 ms of the pid file, which the shell writes at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              CommandRunner::grace_before_kill + std::chrono::seconds(4));
}

// The next command gets nothing of a stop that came before it: no SIGKILL left armed.
TEST_F(CommandRunnerTest, a_command_right_after_a_stopped_one_runs_to_its_end) {
    run.stop_once([] { return pid_in_file("sleeper") != 0; });
    EXPECT_EQ(runner.run({{"sh", "-c", "echo $$ > sleeper; sleep 60"}}),
              ProcessOutcome::signalled(SIGTERM));
    EXPECT_EQ(runner.run({{"sh", "-c", "sleep 6; exit 3"}}), ProcessOutcome::exited(3));
    EXPECT_FALSE(runner.stopped());
}

// A leader that exits while a process it started still holds the pipe: run returns at the
// exit, with what was written, and leaves the pipe to that process.
TEST_F(CommandRunnerTest, run_returns_at_the_exit_while_a_left_process_holds_the_pipe) {
    std::string output;
    CommandEvents events{.output = [&](std::string_view bytes) { output.append(bytes); }};
    EXPECT_EQ(runner.run({{"sh", "-c", "sleep 60 & echo $! > sleeper; echo hi"}}, events),
              ProcessOutcome::exited(0));
    EXPECT_EQ(output, "hi\n");
    int sleeper = pid_in_file("sleeper");
    EXPECT_TRUE(process_alive(sleeper)) << "run waited for the left process";
    ::kill(sleeper, SIGKILL);
}

// While a command sleeps, or has closed its output and goes on, the loop waits for it: a
// spin would take about a second of CPU here.
TEST_F(CommandRunnerTest, the_loop_waits_without_spinning_while_a_command_runs) {
    auto cpu_seconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    for (const char* script : {"sleep 1", "exec >&- 2>&-; sleep 1"}) {
        SCOPED_TRACE(script);
        double before = cpu_seconds();
        EXPECT_EQ(runner.run({{"sh", "-c", script}}), ProcessOutcome::exited(0));
        EXPECT_LT(cpu_seconds() - before, 0.3);
    }
}

TEST_F(CommandRunnerTest, a_stop_with_no_command_running_does_nothing) {
    runner.stop();
    runner.stop_and_wait();
    EXPECT_FALSE(runner.stopped());
    EXPECT_EQ(runner.run({{"true"}}), ProcessOutcome::exited(0));
    EXPECT_FALSE(runner.stopped());
}

TEST(TerminationSignals, turns_each_signal_into_a_byte_for_the_event_loop) {
    TerminationSignals signals;
    EXPECT_EQ(signals.take(), 0);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        ::raise(signal);
        EXPECT_EQ(signals.take(), signal);
        EXPECT_EQ(exit_status_for(signal), 128 + signal);
    }
}

}  // namespace
}  // namespace server_setup::process
