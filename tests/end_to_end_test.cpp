// The built program, driven from outside with real input on the test's display.
#include "support/end_to_end.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/virtual_display.hpp"

namespace server_setup::testing {
namespace {

TEST_F(EndToEndTest, an_untouched_form_is_refused_and_nothing_is_cloned) {
    start();
    submit_with_mouse();
    expect_dialog("Error", "Secret Key cannot be empty.", false);
    EXPECT_FALSE(std::filesystem::exists("server"));
}

TEST_F(EndToEndTest, a_complete_form_sets_up_and_a_second_run_changes_nothing_but_pulls_again) {
    start();
    fill_required_secrets();
    EXPECT_EQ(desktop.content_of(desktop.entry_below("Secret Key")), "k3y$1");
    desktop.click(desktop.with_text("Enable Debugging"));
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);

    EXPECT_EQ(read_file("server/.env"),
              expected_server_env + project_name_line(std::filesystem::current_path()));
    EXPECT_EQ(file_mode("server/.env"), 0600u);
    EXPECT_EQ(read_file("admin-portal/.env"), "API_BASE_URL=https://www.example.com\n");
    std::string server_dir = std::filesystem::canonical("server").string();
    EXPECT_EQ(hosts->docker_calls(), server_dir + "|compose pull\n");

    auto written_at = std::filesystem::last_write_time("server/.env");
    submit_with_keyboard();
    expect_dialog("Success", "Server setup completed successfully!", true);
    EXPECT_EQ(std::filesystem::last_write_time("server/.env"), written_at);
    EXPECT_EQ(read_file("server/.env"),
              expected_server_env + project_name_line(std::filesystem::current_path()));
    EXPECT_FALSE(std::filesystem::exists("server/.env.previous"));
    EXPECT_EQ(hosts->docker_calls(),
              server_dir + "|compose pull\n" + server_dir + "|compose pull\n");
}

TEST_F(EndToEndTest, a_failing_docker_is_reported_by_its_step) {
    struct Case {
        const char* name;
        std::function<void(FakeHosts&)> arrange;
    } cases[] = {
        {"exit status", [](FakeHosts& h) { h.docker_exits_with(1); }},
        {"signal", [](FakeHosts& h) { h.docker_killed_by("KILL"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("server");
        std::filesystem::remove_all("admin-portal");
        c.arrange(*hosts);
        start();
        fill_required_secrets();
        submit_with_keyboard();
        expect_dialog("Error", "Failed to pull Docker images", false);
        EXPECT_TRUE(std::filesystem::exists("admin-portal/.env"));
        desktop.close_window();
        EXPECT_EQ(program->wait_for_exit(20s), 0);
    }
}

// The server clone ships an executable "docker", and PATH ends in ":" (an entry for the
// current directory): that program must not run in place of the missing client.
TEST_F(EndToEndTest, a_missing_docker_is_reported_on_standard_error_and_the_window_answers) {
    hosts.reset();
    hosts.emplace("docker");
    hosts->remove_docker_from_path();
    hosts->append_to_path("");
    start();
    fill_required_secrets();
    submit_with_mouse();
    EXPECT_TRUE(desktop.wait_until([&] {
        return program_stderr().find("cannot run docker") != std::string::npos;
    })) << program_stderr();
    EXPECT_FALSE(hosts->shipped_docker_ran());
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_FALSE(desktop.dialog());
    EXPECT_TRUE(std::filesystem::exists("admin-portal/.env"));
    EXPECT_EQ(desktop.content_of(desktop.entry_below("Secret Key")), "k3y$1");

    submit_with_mouse();  // still working: the next run keeps the clones and fails the same way
    EXPECT_TRUE(desktop.wait_until([&] {
        const std::string said = program_stderr();
        return said.find("cannot run docker") != said.rfind("cannot run docker");
    })) << program_stderr();
    EXPECT_FALSE(desktop.dialog());
}

class ScrollingTest : public EndToEndTest {
  protected:
    // The scrollbar as it stands on screen; a widget that pack left no room is not mapped.
    std::optional<Widget> scrollbar() {
        for (const Widget& w : desktop.widgets()) {
            if (w.widget_class == "TScrollbar") return w;
        }
        return std::nullopt;
    }

    // The e-mail disclaimer needs no more room than it has, and wraps onto further lines, once
    // the layout has followed the window's width.
    void expect_the_whole_disclaimer() {
        const std::string label = desktop.with_text(disclaimer).path;
        auto number = [&](std::initializer_list<tk::Obj> question) {
            return std::stoi(desktop.ask(question));
        };
        // Settled: the wrap follows the width in more than one configure, under load far apart.
        desktop.wait_until([&] {
            return number({"winfo", "height", label}) >= number({"winfo", "reqheight", label}) &&
                   number({"winfo", "reqwidth", label}) <= number({"winfo", "width", label}) &&
                   number({"winfo", "height", label}) >=
                       2 * number({"font", "metrics", "Arial 9 bold", "-linespace"});
        });
        EXPECT_LE(number({"winfo", "reqwidth", label}), number({"winfo", "width", label}));
        EXPECT_GE(number({"winfo", "height", label}), number({"winfo", "reqheight", label}));
        EXPECT_GE(number({"winfo", "height", label}),
                  2 * number({"font", "metrics", "Arial 9 bold", "-linespace"}));
    }

    static constexpr const char* disclaimer =
        "DISCLAIMER: You must configure email settings to use email services.";

    // The scrollbar has the width it asks for, and its clicks bring the button into view.
    void expect_a_run_through_the_scrollbar() {
        std::optional<Widget> bar = scrollbar();
        ASSERT_TRUE(bar.has_value()) << "the scrollbar is not on screen";
        EXPECT_EQ(std::to_string(bar->width), desktop.ask({"winfo", "reqwidth", bar->path}));
        fill_required_secrets();
        submit_with_mouse();
        expect_dialog("Success", "Server setup completed successfully!", false);
        EXPECT_TRUE(std::filesystem::exists("admin-portal/.env"));
    }
};

TEST_F(ScrollingTest, in_a_narrow_window_the_scrollbar_keeps_its_width_and_reaches_the_button) {
    start();
    desktop.ask({"wm", "geometry", ".", "360x600"});
    ASSERT_TRUE(desktop.wait_until([&] { return desktop.ask({"winfo", "width", "."}) == "360"; }));
    expect_the_whole_disclaimer();
    expect_a_run_through_the_scrollbar();
}

// Built before the fixture, whose driver connects to the display that this one makes.
struct OnADisplayAt192Dpi {
    VirtualDisplay display{192};
};
class HighDpiTest : private OnADisplayAt192Dpi, public ScrollingTest {};

// A 14-inch 1080p panel reports about 157 dpi; fonts in points grow with it, pixel sizes stay.
TEST_F(HighDpiTest, the_scrollbar_keeps_its_width_and_reaches_the_button) {
    start();
    ASSERT_GT(std::stod(desktop.ask({"tk", "scaling"})), 2.6);  // 192 dpi, in pixels per point
    expect_the_whole_disclaimer();
    expect_a_run_through_the_scrollbar();
}

TEST_F(EndToEndTest, a_pasted_line_break_is_refused_before_anything_runs) {
    start();
    fill("MongoDB Password", "pw");
    desktop.put_on_clipboard("k3y\nPORT=1");
    desktop.click(desktop.entry_below("Secret Key"));
    desktop.key("ctrl+v");
    EXPECT_TRUE(desktop.wait_until(
        [&] { return desktop.content_of(desktop.entry_below("Secret Key")) == "k3y\nPORT=1"; }));
    submit_with_mouse();
    expect_dialog("Error", "Secret Key cannot contain line breaks.", false);
    EXPECT_FALSE(std::filesystem::exists("server"));
}

TEST_F(EndToEndTest, a_second_press_while_the_run_is_busy_does_nothing) {
    start();
    fill_required_secrets();
    desktop.click(desktop.entry_below("SMTP Port"));
    desktop.key("Tab Tab Tab");  // past "Enable Debugging" and "Choose…" to the button
    // The second press arrives while the first run's commands keep the program busy.
    desktop.key("space space", 60);
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_FALSE(desktop.dialog());
    EXPECT_EQ(hosts->docker_calls(),
              std::filesystem::canonical("server").string() + "|compose pull\n");
}

TEST_F(EndToEndTest, a_middle_click_paste_into_a_hint_becomes_the_whole_masked_value) {
    start();
    fill_required_secrets();
    desktop.put_on_primary("mail s3cret");
    Widget field = desktop.entry_below("Email Password");
    desktop.middle_click(field);
    EXPECT_TRUE(desktop.wait_until([&] { return desktop.content_of(field) == "mail s3cret"; }))
        << desktop.content_of(field);
    EXPECT_EQ(desktop.ask({field.path, "cget", "-show"}), "*");
    EXPECT_EQ(desktop.ask({field.path, "cget", "-foreground"}), "");
    desktop.click(field);  // focus in keeps what was pasted
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_NE(read_file("server/.env").find("\nEMAIL_PASS=mail s3cret\n"), std::string::npos);
}

TEST_F(EndToEndTest, a_fifo_in_place_of_the_server_env_is_refused_without_waiting) {
    hosts->after_clone("if [ \"${PWD##*/}\" = server ]; then mkfifo .env; fi");
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Error", "Error writing .env file: Not a regular file: 'server/.env'", false);
    EXPECT_FALSE(std::filesystem::exists("admin-portal"));
}

TEST_F(EndToEndTest, a_database_name_and_a_site_url_read_back_as_typed) {
    start();
    fill_required_secrets();
    replace("MongoDB Database", "ops#1");
    replace("Site URL", "https://x.example/#/admin");
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    std::string server_env = read_file("server/.env");
    EXPECT_NE(server_env.find("\nMONGO_URI=mongodb://yourUser:p%40ss%3Aw%2Frd@mongodb:27017/"
                              "ops%231?authSource=admin\n"),
              std::string::npos)
        << server_env;
    EXPECT_NE(server_env.find("\nMONGO_DATABASE='ops#1'\n"), std::string::npos) << server_env;
    EXPECT_EQ(read_file("admin-portal/.env"), "API_BASE_URL='https://x.example/#/admin'\n");
}

// npm's dotenv takes a leading backtick for a quote that a later backtick closes, lines on.
TEST_F(EndToEndTest, values_with_backticks_are_read_by_dotenv_as_typed) {
    start();
    fill("Secret Key", "`k3y");
    fill("MongoDB Password", "pw");
    replace("Email Password", "mail`");
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_EQ(dotenv_reads("server/.env"),
              "{\"PORT\":\"1221\",\"SECRET_KEY\":\"`k3y\","
              "\"MONGO_URI\":\"mongodb://yourUser:pw@mongodb:27017/maindb?authSource=admin\","
              "\"MONGO_INITDB_ROOT_USERNAME\":\"yourUser\",\"MONGO_INITDB_ROOT_PASSWORD\":\"pw\","
              "\"MONGO_DATABASE\":\"maindb\",\"EMAIL_SENDER\":\"noreply@example.com\","
              "\"EMAIL_USER\":\"mailer@example.com\",\"EMAIL_PASS\":\"mail`\","
              "\"EMAIL_SMTP_HOST\":\"smtp.example.com\",\"EMAIL_SMTP_PORT\":\"465\","
              "\"COMPOSE_PROJECT_NAME\":\"" +
                  deployment::project_name_for(std::filesystem::current_path().string()) + "\"}");
}

TEST_F(EndToEndTest, a_locale_that_is_not_utf8_refuses_non_ascii_before_anything_runs) {
    for (bool latin1 : {false, true}) {
        SCOPED_TRACE(latin1 ? "ISO-8859-1" : "C");
        std::optional<Latin1Locale> locale;
        if (latin1) {
            locale.emplace();
        } else {
            environment.set("LC_ALL", "C");
        }
        start();
        fill("Secret Key", "k3y");
        desktop.put_on_clipboard("p\xC3\xA4sswort");
        Widget password = desktop.entry_below("MongoDB Password");
        desktop.click(password);
        desktop.key("ctrl+v");
        EXPECT_TRUE(
            desktop.wait_until([&] { return desktop.content_of(password) == "p\xC3\xA4sswort"; }));
        submit_with_mouse();
        expect_dialog("Error", "MongoDB Password cannot be written safely to the settings file.",
                      false);
        EXPECT_FALSE(std::filesystem::exists("server"));
        desktop.close_window();
        EXPECT_EQ(program->wait_for_exit(20s), 0);
    }
}

TEST_F(EndToEndTest, without_a_display_the_program_says_so_and_exits_1) {
    environment.set("DISPLAY", std::nullopt);
    RunningProgram headless(SERVER_SETUP_PROGRAM, scratch.path().string(), stderr_path());
    EXPECT_EQ(headless.wait_for_exit(20s), 1);
    EXPECT_NE(program_stderr().find("cannot open the window"), std::string::npos)
        << program_stderr();
}

// The close reaches the program while docker keeps it busy, and is handled by the next event
// loop that runs: the one of the run's message box.
TEST_F(EndToEndTest, a_close_during_the_run_waits_until_its_result_is_dismissed) {
    hosts->docker_sleeps_for(3);
    hosts->docker_exits_with(1);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    desktop.close_window();
    Dialog shown = desktop.wait_for_dialog();
    EXPECT_EQ(shown.message, "Failed to pull Docker images");
    EXPECT_FALSE(desktop.wait_until([&] { return !desktop.dialog(); }, 1s));
    EXPECT_EQ(program->wait_for_exit(0ms), std::nullopt);
    desktop.click(shown.ok);
    EXPECT_EQ(program->wait_for_exit(20s), 0);
    EXPECT_EQ(program_stderr().find("server_setup:"), std::string::npos) << program_stderr();
}

// A process is gone once it is reaped, or a zombie that only its new parent can reap.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    std::size_t state = line.rfind(')');
    return state != std::string::npos && line.substr(state + 2, 1) == "Z";
}

// A program killed with KILL cannot end its command, so the kernel does: docker gets TERM and
// ends what it started, as the real one does.
TEST_F(EndToEndTest, a_killed_program_takes_its_command_with_it) {
    hosts->docker_sleeps_in_a_child_for(60);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_pids().ends_with("\n"); }, 20s));
    pid_t docker = 0, its_child = 0;
    std::istringstream(hosts->docker_pids()) >> docker >> its_child;
    ASSERT_FALSE(process_gone(docker));
    ASSERT_FALSE(process_gone(its_child));
    ::kill(program->pid(), SIGKILL);
    EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGKILL);
    EXPECT_TRUE(
        desktop.wait_until([&] { return process_gone(docker) && process_gone(its_child); }, 2s));
}

// Without docker the run fails unguarded, with no dialog whose event loop would take what
// arrives while git keeps the program busy.
class RunWithoutADialogTest : public EndToEndTest {
  protected:
    RunWithoutADialogTest() {
        hosts->remove_docker_from_path();
        hosts->git_sleeps_for(3);
    }

    // Starts the run with a click, and waits until its first clone keeps the program busy.
    void submit_and_wait_for_git() {
        start();
        fill_required_secrets();
        submit_with_mouse();
        ASSERT_TRUE(desktop.wait_until([&] { return !hosts->git_calls().empty(); }));
    }

    bool report_written() const {
        return program_stderr().find("cannot run docker in server: No such file or directory") !=
               std::string::npos;
    }

    const std::string both_clones =
        "clone --progress https://github.com/Quorvane/server.git\n"
        "clone --progress https://github.com/Quorvane/admin-portal.git\n";
};

TEST_F(RunWithoutADialogTest, a_press_during_the_run_does_nothing) {
    submit_and_wait_for_git();
    desktop.key("space");  // the button has kept the focus since its click
    EXPECT_TRUE(desktop.wait_until([&] { return report_written(); })) << program_stderr();
    EXPECT_TRUE(desktop.window_answers());  // by now the press has been handled
    EXPECT_FALSE(desktop.dialog());
    EXPECT_EQ(hosts->git_calls(), both_clones);
    EXPECT_EQ(program_stderr().find("already exists"), std::string::npos) << program_stderr();
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);
}

TEST_F(RunWithoutADialogTest, a_close_during_the_run_waits_for_its_report) {
    submit_and_wait_for_git();
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(30s), 0);
    EXPECT_TRUE(report_written()) << program_stderr();
    EXPECT_EQ(hosts->git_calls(), both_clones);
}

TEST_F(EndToEndTest, closing_the_window_ends_the_program_with_status_0) {
    start();
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);
    EXPECT_EQ(program_stderr(), "");
}

}  // namespace
}  // namespace server_setup::testing
