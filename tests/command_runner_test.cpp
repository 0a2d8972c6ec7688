#include "provision/command_runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "provision/termination_signals.hpp"
#include "support/recording_observer.hpp"
#include "support/scratch.hpp"

namespace server_setup::provision {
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
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::raise(signal);
        EXPECT_EQ(signals.take(), signal);
        EXPECT_EQ(exit_status_for(signal), 128 + signal);
    }
}

}  // namespace
}  // namespace server_setup::provision
