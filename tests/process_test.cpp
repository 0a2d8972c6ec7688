#include "provision/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "support/scratch.hpp"

namespace server_setup::provision {
namespace {

using testing::EnvironmentOverride;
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
}  // namespace server_setup::provision
