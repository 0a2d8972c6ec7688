// The "Server" row of the built program, driven from outside with real input, its docker the
// stand-in: the state text, Start Server and Stop Server in the run section, one run at a
// time, and the watch that goes with the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/end_to_end.hpp"

namespace server_setup::testing {
namespace {

const std::string content = ".scroll.canvas.content";
const std::string state_text = content + ".server.line.state";
const std::string start_button = content + ".server.line.start";
const std::string stop_button = content + ".server.line.stop";
const std::string api_healthy =
    R"({"Service":"api","State":"running","Health":"healthy","ExitCode":0})";
const std::string worker_exited = R"({"Service":"worker","State":"exited","ExitCode":3})";

class ServerRowTest : public EndToEndTest {
  protected:
    ServerRowTest() {
        std::filesystem::create_directories(scratch.path() / "server");
        std::ofstream(scratch.path() / "server" / "compose.yaml") << "services: {}\n";
        std::ofstream(scratch.path() / "server" / ".env") << "PORT=1221\n";
        hosts->docker_compose_runs("events", "exec sleep 60");
    }

    // ps answers with these JSON lines.
    void ps_says(const std::string& lines) {
        hosts->docker_compose_runs("ps", "echo '" + lines + "'");
    }

    std::string shown_state() { return desktop.ask({state_text, "cget", "-text"}); }
    bool enabled(const std::string& path) {
        return desktop.ask({path, "instate", "!disabled"}) == "1";
    }
    std::string section_label() { return desktop.ask({content + ".run.step", "cget", "-text"}); }

    // `text` whole, or where `cut` its start and its end with the middle cut out.
    bool state_becomes(const std::string& text, bool cut = false) {
        bool shown = desktop.wait_until([&] {
            const std::string state = shown_state();
            if (!cut) return state == text;
            const size_t at = state.find(" \u2026 ");
            return at != std::string::npos && at > 10 && text.starts_with(state.substr(0, at)) &&
                   text.ends_with(state.substr(at + 5)) && state.ends_with("permission denied");
        });
        if (!shown) ADD_FAILURE() << "the state shows: " << shown_state();
        return shown;
    }

    // During a run nothing of the form takes a press but Stop.
    void expect_inputs_enabled(bool expected) {
        for (const std::string& input : {content + ".submit", content + ".folder.choose",
                                         start_button, content + ".row0.entry"}) {
            SCOPED_TRACE(input);
            EXPECT_EQ(enabled(input), expected);
        }
    }
};

TEST_F(ServerRowTest, the_state_text_and_the_buttons_follow_what_docker_says) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
        bool can_start, can_stop;
        bool cut = false;  // to the three lines the state takes at most
    } cases[] = {
        {"healthy and exited", [this] { ps_says(api_healthy + "\n" + worker_exited); },
         "api healthy, worker exited (3)", true, true},
        {"only exited", [this] { ps_says(worker_exited); }, "worker exited (3)", true, false},
        {"no container", [this] { ps_says(""); }, "Not running.", true, false},
        {"no access to the engine",
         [this] {
             hosts->docker_compose_runs(
                 "ps",
                 "echo 'permission denied while trying to connect to the Docker daemon socket at "
                 "unix:///var/run/docker.sock: connect: permission denied' >&2; exit 1");
         },
         "Docker did not answer: permission denied while trying to connect to the Docker daemon "
         "socket at unix:///var/run/docker.sock: connect: permission denied",
         true, false, true},
        {"no docker", [this] { hosts->remove_docker_from_path(); },
         "Docker did not answer: docker was not found on PATH.", true, false},
        {"no deployment", [this] { std::filesystem::remove(scratch.path() / "server" / ".env"); },
         "No deployment in this folder.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        start();
        if (state_becomes(c.text, c.cut)) {
            EXPECT_EQ(enabled(start_button), c.can_start);
            EXPECT_EQ(enabled(stop_button), c.can_stop);
        }
        desktop.close_window();
        EXPECT_EQ(program->wait_for_exit(20s), 0);
        std::ofstream(scratch.path() / "server" / ".env") << "PORT=1221\n";
    }
}

// The window opens and answers while ps hangs; "Checking…" stays until an answer comes.
TEST_F(ServerRowTest, a_query_that_hangs_leaves_checking_and_the_window_answering) {
    hosts->docker_compose_runs("ps", "exec sleep 60");
    start();
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("ps") == 1; }));
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_EQ(shown_state(), "Checking\u2026");
    EXPECT_TRUE(enabled(start_button));
    EXPECT_FALSE(enabled(stop_button));
}

TEST_F(ServerRowTest, start_server_runs_in_view_and_stop_asks_about_the_containers) {
    ps_says(api_healthy);
    hosts->docker_compose_runs("up", "echo ' Container server-api-1  Created'; exec sleep 30");
    start();
    ASSERT_TRUE(state_becomes("api healthy"));
    desktop.click(desktop.with_text("Start Server"));
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("up") == 1; }));
    const std::string server = std::filesystem::canonical(scratch.path() / "server").string();
    EXPECT_NE(
        hosts->docker_calls().find(server + "|compose up --detach --wait --wait-timeout 300\n"),
        std::string::npos)
        << hosts->docker_calls();
    EXPECT_EQ(section_label(), "Starting the server");
    expect_inputs_enabled(false);
    EXPECT_FALSE(enabled(stop_button));
    EXPECT_TRUE(desktop.wait_until([&] { return desktop.ask({"set", "::run_progress"}) == "50"; }));
    const long reads_before = hosts->docker_compose_calls("ps");

    desktop.click(desktop.with_text("Stop"));
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Stop the command?");
    EXPECT_EQ(question.message, "Stop the command? The server's containers stay as they are now.");
    desktop.click(question.button("Yes"));
    expect_dialog("Stopped", "Starting the server was stopped.", false);
    EXPECT_EQ(section_label(), "Starting the server was stopped.");
    expect_inputs_enabled(true);
    EXPECT_TRUE(enabled(stop_button));
    EXPECT_EQ(desktop.ask({"focus"}), content + ".submit");
    EXPECT_TRUE(
        desktop.wait_until([&] { return hosts->docker_compose_calls("ps") == reads_before + 1; }));
}

TEST_F(ServerRowTest, stop_server_asks_first_and_a_yes_stops_with_no_dialog) {
    ps_says(api_healthy);
    start();
    ASSERT_TRUE(state_becomes("api healthy"));
    desktop.click(desktop.with_text("Stop Server"));
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Stop Server");
    EXPECT_EQ(question.message,
              "Stop the server? Its services stay stopped until it is started again.");
    desktop.click(question.button("No"));
    EXPECT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_EQ(hosts->docker_compose_calls("stop"), 0);

    ps_says(worker_exited);
    desktop.click(desktop.with_text("Stop Server"));
    desktop.click(desktop.wait_for_dialog().button("Yes"));
    ASSERT_TRUE(desktop.wait_until([&] { return section_label() == "Done"; }));
    EXPECT_EQ(hosts->docker_compose_calls("stop"), 1);
    EXPECT_TRUE(state_becomes("worker exited (3)"));
    EXPECT_FALSE(desktop.dialog());
    EXPECT_FALSE(enabled(stop_button));
}

// Tab goes from "Setup Server" to "Start Server" and "Stop Server"; Return and Space press.
TEST_F(ServerRowTest, the_keyboard_reaches_and_presses_both_buttons) {
    ps_says(api_healthy);
    hosts->docker_compose_runs("up", "exit 0");
    start();
    ASSERT_TRUE(state_becomes("api healthy"));
    desktop.click(desktop.entry_below("SMTP Port"));
    desktop.key("Tab Tab Tab");
    EXPECT_EQ(desktop.ask({"focus"}), content + ".submit");
    desktop.key("Tab");
    EXPECT_EQ(desktop.ask({"focus"}), start_button);
    desktop.key("Return");
    expect_dialog("Success", "The server is running.", true);
    EXPECT_EQ(hosts->docker_compose_calls("up"), 1);
    desktop.key("Tab Tab");
    EXPECT_EQ(desktop.ask({"focus"}), stop_button);
    desktop.key("space");
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Stop Server");
    desktop.key("Escape");
    EXPECT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    EXPECT_EQ(hosts->docker_compose_calls("stop"), 0);
}

// A close during a start or a stop waits for its result, as during a setup, and leaves nothing
// on standard error but the commands' own output; the containers are docker's.
TEST_F(ServerRowTest, a_close_during_a_start_or_a_stop_waits_until_its_result_is_dismissed) {
    struct Case {
        const char* button;
        const char* subcommand;
        std::string script;
        const char* failure;
        std::string standard_error;  // the copy of what the commands printed
    } cases[] = {
        {"Start Server", "up", "sleep 2; echo 'container server-api-1 is unhealthy'; exit 1",
         // Not ps's answer after the failed start: a question of the program's own.
         "Failed to start the server", "container server-api-1 is unhealthy\n"},
        {"Stop Server", "stop", "sleep 2; echo 'no such container'; exit 1",
         "Failed to stop the server", "no such container\n"},
    };
    ps_says(api_healthy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        hosts->docker_compose_runs(c.subcommand, c.script);
        start();
        ASSERT_TRUE(state_becomes("api healthy"));
        // The window has the keyboard, as a window manager gives it: a focus change in it is
        // a FocusIn.
        desktop.ask({"focus", "-force", "."});
        desktop.click(desktop.with_text(c.button));
        if (std::string(c.subcommand) == "stop") {
            desktop.click(desktop.wait_for_dialog().button("Yes"));
        }
        ASSERT_TRUE(
            desktop.wait_until([&] { return hosts->docker_compose_calls(c.subcommand) == 1; }));
        desktop.close_window();
        Dialog shown = desktop.wait_for_dialog();
        EXPECT_EQ(shown.message, c.failure);
        EXPECT_EQ(program->wait_for_exit(0ms), std::nullopt);
        desktop.key("Return");
        EXPECT_EQ(program->wait_for_exit(20s), 0);
        EXPECT_EQ(program_stderr(), c.standard_error);
        hosts->docker_compose_runs(c.subcommand, "exit 0");  // counted from 0 again below
    }
}

// The two runs' questions say what a stop leaves: a start's containers stay as they are, while
// the engine carries out the stop requests it already has.
TEST_F(ServerRowTest, stop_during_a_start_or_a_stop_asks_what_fits_it) {
    struct Case {
        const char* button;
        const char* subcommand;
        const char* question;
    } cases[] = {
        {"Start Server", "up", "Stop the command? The server's containers stay as they are now."},
        {"Stop Server", "stop",
         "Stop the command? Services the engine was already asked to stop still stop."},
    };
    ps_says(api_healthy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        hosts->docker_compose_runs(c.subcommand, "exec sleep 30");
        start();
        ASSERT_TRUE(state_becomes("api healthy"));
        desktop.click(desktop.with_text(c.button));
        if (std::string(c.subcommand) == "stop") {
            desktop.click(desktop.wait_for_dialog().button("Yes"));
        }
        ASSERT_TRUE(desktop.wait_until([&] { return enabled(content + ".run.stop"); }));
        desktop.click(desktop.with_text("Stop"));
        Dialog question = desktop.wait_for_dialog();
        EXPECT_EQ(question.title, "Stop the command?");
        EXPECT_EQ(question.message, c.question);
        EXPECT_EQ(desktop.ask({".__tk__messagebox.no", "cget", "-default"}), "active");
        desktop.click(question.button("No"));
        desktop.close_window();
        ::kill(program->pid(), SIGTERM);
        EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);
    }
}

// Without docker a start and a stop fail as any failed run, with the row's words in the pane.
TEST_F(ServerRowTest, a_run_whose_docker_cannot_be_started_fails_with_its_dialog) {
    hosts->remove_docker_from_path();
    start();
    ASSERT_TRUE(state_becomes("Docker did not answer: docker was not found on PATH."));
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Error", "Failed to start the server", false);
    EXPECT_EQ(section_label(), "Failed to start the server");
    EXPECT_EQ(desktop.ask({content + ".run.output", "get", "1.0", "end-1c"}),
              "docker was not found on PATH.\n");
    EXPECT_TRUE(enabled(start_button));
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);
    EXPECT_EQ(program_stderr(), "");
}

// Once a signal has come, the program only waits for what runs to end: a press while the watch
// takes its grace starts nothing.
TEST_F(ServerRowTest, a_press_after_a_signal_starts_nothing) {
    ps_says(api_healthy);
    const std::string termed = (scratch.path() / "watch.termed").string();
    hosts->docker_compose_runs(
        "events", "trap 'echo > \"" + termed + "\"' TERM; sleep 60 & wait; sleep 60 & wait");
    hosts->docker_compose_runs("up", "exec sleep 30");
    start();
    ASSERT_TRUE(state_becomes("api healthy"));
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("events") == 1; }));
    ::kill(program->pid(), SIGTERM);
    ASSERT_TRUE(desktop.wait_until([&] { return std::filesystem::exists(termed); }));
    desktop.click(desktop.with_text("Start Server"));
    EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);
    EXPECT_EQ(hosts->docker_compose_calls("up"), 0);
}

// The watch ignores TERM, as a compose plugin that has not started yet may: it is killed
// after its grace, and the program's own end waits for that.
TEST_F(ServerRowTest, the_watch_ends_with_the_program_however_it_ends) {
    ps_says(api_healthy);
    const std::string pids = (scratch.path() / "watch.pids").string();
    hosts->docker_compose_runs(
        "events", "trap '' TERM; sleep 60 & echo \"$$ $!\" > '" + pids + "'; wait; wait");
    struct Case {
        const char* name;
        int signal;  // 0: the window's close
    } cases[] = {
        {"close", 0}, {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pids);
        start();
        ASSERT_TRUE(desktop.wait_until(
            [&] { return std::filesystem::exists(pids) && read_file(pids).ends_with("\n"); }));
        int leader = 0, child = 0;
        std::istringstream(read_file(pids)) >> leader >> child;
        if (c.signal == 0) {
            desktop.close_window();
        } else {
            ::kill(program->pid(), c.signal);
        }
        EXPECT_EQ(program->wait_for_exit(20s), c.signal == 0 ? 0 : 128 + c.signal);
        EXPECT_FALSE(process_alive(leader));
        EXPECT_TRUE(desktop.wait_until([&] { return !process_alive(child); }, 2s));
    }
}

}  // namespace
}  // namespace server_setup::testing
