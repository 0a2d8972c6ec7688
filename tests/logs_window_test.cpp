// "Logs…" and its "Server Logs" window in the built program, driven from outside with real
// input, its docker the stand-in: the command for all services and for one, the services
// listed, a follow that ends and one started again, and the follow ended with the window, the
// folder and the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/end_to_end.hpp"

namespace server_setup::testing {
namespace {

const std::string content = ".scroll.canvas.content";
const std::string logs_button = content + ".server.line.logs";
const std::string service_box = ".logs.content.top.service";
const std::string pane = ".logs.content.log.text";
const std::string follow_all = "compose logs --follow --tail 500 --timestamps --no-color";

class LogsWindowTest : public EndToEndTest {
  protected:
    LogsWindowTest() {
        std::filesystem::create_directories(scratch.path() / "server");
        std::ofstream(scratch.path() / "server" / "compose.yaml") << "services: {}\n";
        std::ofstream(scratch.path() / "server" / ".env") << "PORT=1221\n";
        hosts->docker_compose_runs("events", "exec sleep 60");
        hosts->docker_compose_runs("ps", "echo '{\"Service\":\"api\",\"State\":\"running\"}'");
        hosts->docker_compose_runs("config", "printf 'worker\\napi\\na\"b[$x]{y};z\\n'");
        follow_prints("echo \"line of $*\"");
    }

    // The follow runs `script`, then sleeps as a follow does, its pid in follow.pid.
    void follow_prints(const std::string& script) {
        hosts->docker_compose_runs("logs", script + "\necho $$ > '" +
                                               (scratch.path() / "follow.pid").string() +
                                               "'\nexec sleep 60");
    }

    bool open() { return desktop.ask({"winfo", "exists", ".logs"}) == "1"; }
    std::string pane_text() { return desktop.ask({pane, "get", "1.0", "end-1c"}); }
    bool pane_shows(const std::string& text) {
        bool shown =
            desktop.wait_until([&] { return pane_text().find(text) != std::string::npos; });
        if (!shown) ADD_FAILURE() << "the pane shows: " << pane_text();
        return shown;
    }
    int follow_pid() { return pid_in_file(scratch.path() / "follow.pid"); }

    // Once the row has its answer it has laid out its buttons, which it may pack again as it
    // first learns its width.
    bool state_read() {
        return desktop.ask({content + ".server.line.state", "cget", "-text"}) != "Checking\u2026";
    }

    void open_logs() {
        start();
        ASSERT_TRUE(desktop.wait_until([&] { return state_read(); }));
        ASSERT_EQ(desktop.ask({logs_button, "instate", "!disabled"}), "1");
        desktop.click(desktop.with_text("Logs\u2026"));
        ASSERT_TRUE(desktop.wait_until([&] { return open(); }));
    }

    // Picks `entry` of "Service" with the keyboard: Down opens the list at the entry shown.
    void choose(int downs) {
        desktop.ask({"focus", "-force", service_box});
        std::string keys = "Down";
        for (int i = 0; i < downs; ++i) keys += " Down";
        desktop.key(keys + " Return");
    }
};

TEST_F(LogsWindowTest, logs_follows_all_services_then_the_one_chosen_in_a_window_of_its_own) {
    open_logs();
    EXPECT_EQ(desktop.ask({"wm", "title", ".logs"}), "Server Logs");
    EXPECT_EQ(desktop.ask({"winfo", "class", ".logs"}), desktop.ask({"winfo", "class", "."}));
    EXPECT_EQ(desktop.ask({service_box, "get"}), "All services");
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({service_box, "cget", "-values"}) ==
               "{All services} {a\"b[$x]{y};z} api worker";
    })) << desktop.ask({service_box, "cget", "-values"});
    ASSERT_TRUE(pane_shows("line of " + follow_all + "\n"));
    const std::string server = std::filesystem::canonical(scratch.path() / "server").string();
    EXPECT_NE(hosts->docker_calls().find(server + "|" + follow_all + "\n"), std::string::npos);
    ASSERT_TRUE(desktop.wait_until([&] { return follow_pid() != 0; }));
    const int first = follow_pid();

    std::filesystem::remove(scratch.path() / "follow.pid");
    choose(1);  // the first service: the name of any characters
    ASSERT_TRUE(pane_shows("line of " + follow_all + " -- a\"b[$x]{y};z\n"));
    EXPECT_EQ(pane_text().find("line of " + follow_all + "\n"), std::string::npos) << pane_text();
    EXPECT_TRUE(desktop.wait_until([&] { return !process_alive(first); }));

    // A second press raises the window open rather than opening another.
    desktop.click(desktop.with_text("Logs\u2026"));
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_EQ(desktop.ask({"winfo", "children", "."}).find(".logs#"), std::string::npos);
    EXPECT_EQ(desktop.ask({service_box, "get"}), "a\"b[$x]{y};z");
    EXPECT_EQ(hosts->docker_compose_calls("logs"), 2);
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);
    // Nothing of the logs on standard error.
    EXPECT_EQ(program_stderr().find("line of"), std::string::npos) << program_stderr();
}

// Its lines with any bytes are text; a follow that ends says how, and a choice starts another.
TEST_F(LogsWindowTest, a_follow_that_ends_says_so_and_a_choice_starts_another) {
    hosts->docker_compose_runs(
        "logs", "printf 'api  | \\033[31mred\\033[0m \\377 $x [y] {z}\\nno end'; exit 3");
    open_logs();
    ASSERT_TRUE(pane_shows("(the log ended: exit status 3)"));
    EXPECT_EQ(pane_text(),
              "api  | red \xEF\xBF\xBD $x [y] {z}\nno end\n(the log ended: exit status 3)\n");
    hosts->docker_compose_runs("logs", "echo again");
    choose(0);
    ASSERT_TRUE(pane_shows("again\n(the log ended)\n"));
    EXPECT_EQ(pane_text(), "again\n(the log ended)\n");
    EXPECT_TRUE(open());
}

TEST_F(LogsWindowTest, without_docker_the_pane_says_why_and_the_window_stays) {
    hosts->remove_docker_from_path();
    open_logs();
    ASSERT_TRUE(pane_shows("docker was not found on PATH.\n(the log ended)\n"));
    EXPECT_EQ(desktop.ask({service_box, "cget", "-values"}), "{All services}");
    EXPECT_TRUE(desktop.window_answers());
}

// However the window or the program goes, the follow's whole group goes with it (here a
// follow that ignores TERM and a child of its that does not); closing the window leaves the
// program running.
TEST_F(LogsWindowTest, the_follow_ends_with_the_window_and_with_the_program) {
    hosts->docker_compose_runs("logs", "trap '' TERM; sleep 60 & echo $! > '" +
                                           (scratch.path() / "follow.pid").string() + "'; wait");
    struct Case {
        const char* name;
        std::function<void()> end;
        std::optional<int> exit_status;  // nullopt: the program goes on
    } cases[] = {
        {"Close", [this] { desktop.click(desktop.with_text("Close")); }, std::nullopt},
        {"Escape",
         [this] {
             desktop.ask({"focus", "-force", pane});
             desktop.key("Escape");
         },
         std::nullopt},
        {"the window manager's close", [this] { desktop.close_window(".logs"); }, std::nullopt},
        {"the main window's close", [this] { desktop.close_window(); }, 0},
        {"SIGTERM", [this] { ::kill(program->pid(), SIGTERM); }, 128 + SIGTERM},
        {"SIGINT", [this] { ::kill(program->pid(), SIGINT); }, 128 + SIGINT},
        {"SIGHUP", [this] { ::kill(program->pid(), SIGHUP); }, 128 + SIGHUP},
        {"SIGQUIT", [this] { ::kill(program->pid(), SIGQUIT); }, 128 + SIGQUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(scratch.path() / "follow.pid");
        open_logs();
        ASSERT_TRUE(desktop.wait_until([&] { return follow_pid() != 0; }));
        const int follow = follow_pid();
        c.end();
        EXPECT_TRUE(desktop.wait_until([&] { return !process_alive(follow); }));
        if (c.exit_status) {
            EXPECT_EQ(program->wait_for_exit(20s), *c.exit_status);
        } else {
            EXPECT_TRUE(desktop.wait_until([&] { return !open(); }));
            EXPECT_TRUE(desktop.window_answers());
            desktop.close_window();
            EXPECT_EQ(program->wait_for_exit(20s), 0);
        }
    }
}

// The logs only read: "Logs…" stays enabled during a run, and is disabled with no deployment.
// A container of the deployment that starts (a Start Server, an update's recreate) is followed:
// the follow goes on from the last line shown, which compose gives again and the pane does not,
// and the services are listed again.
TEST_F(LogsWindowTest, a_container_that_starts_is_followed_from_the_last_line_shown) {
    const std::string t1 = "2026-12-18T14:05:08.5Z", t2 = "2026-12-18T14:05:09.5Z",
                      t3 = "2026-12-18T14:05:10.5Z";
    hosts->docker_compose_runs(
        "logs", "case \"$*\" in\n*--since*) printf 'api-1  | " + t2 + " ready\\napi-1  | " + t3 +
                    " recreated\\n' ;;\n*) printf 'api-1  | " + t1 + " up\\napi-1  | " + t2 +
                    " ready\\n' ;;\nesac\nexec sleep 60");
    hosts->docker_compose_runs(
        "events",
        "until grep -q '|compose logs' \"$FAKE_DOCKER_LOG\"; do sleep 0.05; done\n"
        "sleep 0.3; echo '{\"action\":\"start\",\"type\":\"container\"}'; exec sleep 60");
    open_logs();
    ASSERT_TRUE(pane_shows(t3 + " recreated"));
    const std::string shown = pane_text();
    EXPECT_EQ(shown.substr(0, shown.find(" recreated")),
              "api-1  | " + t1 + " up\napi-1  | " + t2 + " ready\napi-1  | " + t3);
    EXPECT_NE(hosts->docker_calls().find("|compose logs --follow --since " + t2 +
                                         " --timestamps --no-color\n"),
              std::string::npos)
        << hosts->docker_calls();
    EXPECT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("config") == 2; }));
}

// What a listing that failed printed is no service, and "All services" is no service's name: its
// follow names none.
TEST_F(LogsWindowTest, a_failed_listing_lists_no_service_and_all_services_names_none) {
    hosts->docker_compose_runs("config",
                               "echo 'no configuration file provided: not found'; exit 14");
    open_logs();
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("config") == 1; }));
    desktop.wait_until([] { return false; }, 500ms);  // its answer handled
    EXPECT_EQ(desktop.ask({service_box, "cget", "-values"}), "{All services}");
    ASSERT_TRUE(pane_shows("line of " + follow_all + "\n"));
    choose(0);  // "All services" again: a follow of its own, of all
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("logs") == 2; }));
    const std::string calls = hosts->docker_calls();
    const size_t last = calls.rfind("|compose logs");
    EXPECT_EQ(calls.substr(last, calls.find('\n', last) - last), "|" + follow_all) << calls;
}

// A follow that ends by itself takes what it left in its group with it.
TEST_F(LogsWindowTest, a_follow_that_ends_by_itself_leaves_nothing_of_its_group) {
    const std::filesystem::path left = scratch.path() / "left.pid";
    hosts->docker_compose_runs("logs", "sleep 60 & echo $! > '" + left.string() + "'; exit 0");
    open_logs();
    ASSERT_TRUE(pane_shows("(the log ended)"));
    ASSERT_TRUE(desktop.wait_until([&] { return pid_in_file(left) != 0; }));
    EXPECT_TRUE(desktop.wait_until([&] { return !process_alive(pid_in_file(left)); }));
}

// A focused "Service" wakes nothing: a themed entry's cursor blinks, also where none is drawn.
// Its list is in the theme's colours, and follows a change of theme.
TEST_F(LogsWindowTest, the_service_box_wakes_nothing_and_its_list_follows_the_theme) {
    open_logs();
    ASSERT_TRUE(pane_shows("line of compose logs"));
    desktop.ask({"focus", "-force", service_box});
    EXPECT_EQ(desktop.ask({"focus"}), service_box);
    EXPECT_EQ(desktop.ask({service_box, "instate", "focus"}), "1");  // its focus ring shows
    desktop.wait_until([] { return false; }, 300ms);  // what the question itself woke
    const long before = wakeups_of(program->pid());
    desktop.wait_until([] { return false; }, 5s);
    EXPECT_EQ(wakeups_of(program->pid()) - before, 0);

    const std::string list = service_box + ".popdown.f.l";
    desktop.key("Down");
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "ismapped", list}) == "1";
    }));
    EXPECT_EQ(desktop.ask({list, "cget", "-background"}), "#3C3F41");
    EXPECT_EQ(desktop.ask({list, "cget", "-foreground"}), "#E0E0E0");
    desktop.key("Escape");
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "ismapped", list}) == "0";
    }));
    desktop.ask({content + ".dark_theme", "invoke"});
    EXPECT_EQ(desktop.ask({list, "cget", "-background"}), "#ffffff");
    EXPECT_EQ(desktop.ask({list, "cget", "-foreground"}), "#000000");
}

TEST_F(LogsWindowTest, logs_is_enabled_during_a_run_and_only_with_a_deployment) {
    hosts->docker_compose_runs("up", "exec sleep 30");
    start();
    ASSERT_TRUE(desktop.wait_until([&] { return state_read(); }));
    ASSERT_EQ(desktop.ask({logs_button, "instate", "!disabled"}), "1");
    desktop.click(desktop.with_text("Start Server"));
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("up") == 1; }));
    EXPECT_EQ(desktop.ask({content + ".server.line.start", "instate", "disabled"}), "1");
    desktop.click(desktop.with_text("Logs\u2026"));
    EXPECT_TRUE(desktop.wait_until([&] { return open(); }));
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);

    std::filesystem::remove(scratch.path() / "server" / ".env");
    start();
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({content + ".server.line.state", "cget", "-text"}) ==
               "No deployment in this folder.";
    }));
    EXPECT_EQ(desktop.ask({logs_button, "instate", "disabled"}), "1");
}

}  // namespace
}  // namespace server_setup::testing
