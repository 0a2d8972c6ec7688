// The run in view, driven from outside with real input: the window goes on while the commands
// run, shows their step and output, takes no input meant for the form, and stops a command
// when asked, as it does when the program is told to end.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "support/end_to_end.hpp"
#include "support/screenshot.hpp"

namespace server_setup::testing {
namespace {

// The processes whose group is `group`, read from /proc; zombies count as gone.
std::vector<int> group_members(int group) {
    std::vector<int> members;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        int pid = std::atoi(entry->d_name);
        if (pid > 0 && process_alive(pid) && getpgid(pid) == group) members.push_back(pid);
    }
    if (proc) closedir(proc);
    return members;
}

class RunInViewTest : public EndToEndTest {
  protected:
    // The group of the command the program runs now: its child leads one of its own.
    int command_group() {
        int group = 0;
        desktop.wait_until([&] {
            std::string children = read_file("/proc/" + std::to_string(program->pid()) + "/task/" +
                                             std::to_string(program->pid()) + "/children");
            return (group = std::atoi(children.c_str())) > 0;
        });
        return group;
    }

    std::string section_label() { return desktop.ask({run_section + ".step", "cget", "-text"}); }

    std::string pane_text() {
        return desktop.ask({run_section + ".output", "get", "1.0", "end-1c"});
    }

    // The inputs take presses again, and the pointer is the form's own.
    void expect_the_form_enabled() {
        for (const char* input : {".submit", ".debugging", ".row0.entry", ".email.row10.entry"}) {
            SCOPED_TRACE(input);
            EXPECT_EQ(desktop.ask({content + input, "instate", "disabled"}), "0");
        }
        EXPECT_EQ(desktop.ask({".", "cget", "-cursor"}), "");
    }

    void click_stop_and_answer(const std::string& answer) {
        desktop.click(desktop.with_text("Stop"));
        Dialog question = desktop.wait_for_dialog();
        EXPECT_EQ(question.title, "Stop the setup?");
        EXPECT_EQ(question.message,
                  "Stop the setup? What it has made so far stays in this folder.");
        desktop.click(question.button(answer == "yes" ? "Yes" : "No"));
    }

    void expect_a_stop_at(const std::string& message);
    void expect_a_signal_to_end_the_group_first(int signal,
                                                const std::string& git_first = "/bin/sleep 30");
    // Stop is disabled, and a click on it asks nothing.
    void expect_stop_to_ask_nothing() {
        EXPECT_EQ(desktop.ask({run_section + ".stop", "instate", "disabled"}), "1");
        desktop.click(desktop.with_text("Stop"));
        EXPECT_FALSE(desktop.wait_until([&] { return desktop.dialog().has_value(); }, 1s));
    }

    const std::string content = ".scroll.canvas.content";
    const std::string run_section = content + ".run";
};

// Seen from outside while git sleeps in the first clone: the section shows step 1 in view, the
// window answers, the focus stays on the disabled button, and keys typed reach no field.
TEST_F(RunInViewTest, while_git_runs_the_window_answers_shows_step_1_and_takes_no_keys) {
    hosts->git_sleeps_for(8);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->git_calls().empty(); }));
    EXPECT_TRUE(desktop.window_answers());
    Widget step = desktop.with_text("Step 1 of 5: Cloning the server repository");
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(desktop.ask(question));
    };
    const std::string view = ".scroll.canvas";
    int top = number({"winfo", "rooty", view});
    int bottom = top + number({"winfo", "height", view});
    EXPECT_GE(step.y, top);
    EXPECT_LE(step.y + step.height, bottom);
    EXPECT_EQ(desktop.ask({"focus"}), content + ".submit");
    EXPECT_EQ(desktop.ask({content + ".submit", "instate", "disabled"}), "1");
    EXPECT_EQ(desktop.ask({".", "cget", "-cursor"}), "watch");
    {
        auto rect = [&](const std::string& path) {
            return Rect{number({"winfo", "rootx", path}), number({"winfo", "rooty", path}),
                        number({"winfo", "width", path}), number({"winfo", "height", path})};
        };
        std::filesystem::create_directories(SCREENSHOT_DIR);
        Screenshot shot(SCREENSHOT_DIR "/window-run.png", rect("."));
    }
    desktop.key("z x BackSpace space Return");
    desktop.click(desktop.entry_below("MongoDB User"));
    desktop.type("typed ahead");
    // All of it while the first clone still ran.
    EXPECT_EQ(desktop.ask({run_section + ".step", "cget", "-text"}),
              "Step 1 of 5: Cloning the server repository");
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_EQ(desktop.content_of(desktop.entry_below("MongoDB User")), "yourUser");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("Port")), "1221");
    EXPECT_EQ(section_label(), "Done");
    expect_the_form_enabled();
}

TEST_F(RunInViewTest, during_a_slow_pull_the_entries_follow_a_resize) {
    hosts->docker_sleeps_for(6);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    const std::string entry = content + ".row0.entry";
    const std::string before = desktop.ask({"winfo", "width", entry});
    desktop.ask({"wm", "geometry", ".", "450x700"});
    EXPECT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "width", entry}) != before;
    }));
    EXPECT_EQ(desktop.ask({run_section + ".stop", "instate", "disabled"}), "0")
        << "the pull ended before the entries followed";
    expect_dialog("Success", "Server setup completed successfully!", false);
}

TEST_F(RunInViewTest, the_pane_holds_the_commands_own_lines_with_a_line_redrawn_in_place) {
    hosts->docker_says("pulling 10%%\\rpulling 100%%\\nlayer \\377done\\n");
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    const std::string pane = pane_text();
    EXPECT_NE(pane.find("Cloning into 'server'..."), std::string::npos) << pane;
    EXPECT_NE(pane.find("\npulling 100%\nlayer \uFFFDdone\n"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("pulling 10%"), std::string::npos) << pane;
    // The terminal, if there is one, still gets every byte.
    EXPECT_NE(program_stderr().find("pulling 10%\rpulling 100%\nlayer \377done\n"),
              std::string::npos);
}

// Over 100 MiB of output: the pane keeps only its last lines, and the window answers while
// the command still runs.
TEST_F(RunInViewTest, a_flood_of_output_keeps_the_last_lines_and_the_window_answering) {
    hosts->docker_floods(6'000'000);  // 108 MB
    hosts->docker_sleeps_for(3);
    start();
    fill_required_secrets();
    submit_with_mouse();
    const std::string flood_line = "a flood of output";
    EXPECT_TRUE(desktop.wait_until(
        [&] { return pane_text().ends_with(flood_line + "\n" + flood_line + "\n"); }, 60s));
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_EQ(desktop.ask({run_section + ".stop", "instate", "disabled"}), "0");
    int lines = std::stoi(desktop.ask({run_section + ".output", "index", "end-1c"}));
    EXPECT_LE(lines, 2000);
    EXPECT_GE(lines, 1990);
    expect_dialog("Success", "Server setup completed successfully!", false);
}

// Yes to the question: the command's whole group is gone, and the run ends at its step.
void RunInViewTest::expect_a_stop_at(const std::string& message) {
    int group = command_group();
    ASSERT_GT(group, 0);
    click_stop_and_answer("yes");
    Dialog stopped = desktop.wait_for_dialog();
    EXPECT_EQ(stopped.title, "Stopped");
    EXPECT_EQ(stopped.message, message);
    EXPECT_EQ(section_label(), message);
    EXPECT_EQ(group_members(group), std::vector<int>{});
    desktop.click(stopped.ok);
    expect_the_form_enabled();
    expect_stop_to_ask_nothing();
}

TEST_F(RunInViewTest, stop_answered_yes_during_a_slow_git_ends_it_and_runs_no_later_step) {
    hosts->git_sleeps_for(30);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->git_calls().empty(); }));
    expect_a_stop_at("Setup stopped at step 1 of 5: Cloning the server repository.");
    EXPECT_FALSE(std::filesystem::exists("admin-portal"));
    EXPECT_EQ(hosts->docker_calls(), "");
}

TEST_F(RunInViewTest, stop_answered_yes_during_a_slow_pull_ends_it) {
    hosts->docker_sleeps_for(30);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    expect_a_stop_at("Setup stopped at step 5 of 5: Pulling the Docker images.");
}

TEST_F(RunInViewTest, stop_answered_no_lets_the_run_complete) {
    hosts->docker_sleeps_for(6);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    // From the disabled button that kept the focus, Tab reaches "Stop" and Space presses it.
    desktop.key("Tab space");
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Stop the setup?");
    EXPECT_EQ(desktop.ask({"focus"}), ".__tk__messagebox.no");  // No is the default
    desktop.click(question.button("No"));
    expect_dialog("Success", "Server setup completed successfully!", false);
}

// The command ends by itself while the question is open: the question goes, and its Yes
// could no longer stop anything.
TEST_F(RunInViewTest, a_question_left_open_goes_when_the_command_ends_by_itself) {
    hosts->docker_sleeps_for(4);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    desktop.click(desktop.with_text("Stop"));
    EXPECT_EQ(desktop.wait_for_dialog().title, "Stop the setup?");
    EXPECT_TRUE(desktop.wait_until([&] {
        std::optional<Dialog> shown = desktop.dialog();
        return !shown || shown->title != "Stop the setup?";
    }));
    expect_dialog("Success", "Server setup completed successfully!", false);
}

// Ctrl+C, a closed terminal, kill and Ctrl+\\: the command's group goes first, then the program
// with 128 and the signal's number.
void RunInViewTest::expect_a_signal_to_end_the_group_first(int signal,
                                                           const std::string& git_first) {
    hosts->git_first_runs(git_first);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->git_calls().empty(); }));
    int group = command_group();
    ASSERT_GT(group, 0);
    ::kill(program->pid(), signal);
    EXPECT_EQ(program->wait_for_exit(20s), 128 + signal);
    EXPECT_EQ(group_members(group), std::vector<int>{});
}

TEST_F(RunInViewTest, term_during_a_slow_git_ends_its_group_and_the_program_with_143) {
    expect_a_signal_to_end_the_group_first(SIGTERM);
}

TEST_F(RunInViewTest, quit_during_a_slow_git_ends_its_group_and_the_program_with_131) {
    expect_a_signal_to_end_the_group_first(SIGQUIT);
}

// The program waits out the grace and kills what ignores TERM before it exits itself.
TEST_F(RunInViewTest, term_while_the_command_ignores_it_still_ends_the_group_first) {
    expect_a_signal_to_end_the_group_first(SIGTERM, "trap '' TERM; /bin/sleep 30");
}

// `server_setup 2>&1 | less` with less's screen full: standard error takes nothing more, yet
// the pane gets the output, the window answers, Stop stops, and TERM ends the program.
TEST_F(RunInViewTest, a_standard_error_that_nobody_reads_holds_up_neither_the_window_nor_term) {
    ASSERT_EQ(::mkfifo(stderr_path().c_str(), 0600), 0);
    const int unread = ::open(stderr_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(unread, 0);
    hosts->docker_floods(120'000);  // 2.2 MB
    hosts->docker_sleeps_for(30);
    start();
    fill_required_secrets();
    submit_with_mouse();
    const std::string flood_line = "a flood of output\n";
    EXPECT_TRUE(desktop.wait_until([&] { return pane_text().ends_with(flood_line + flood_line); }));
    EXPECT_TRUE(desktop.window_answers());
    expect_a_stop_at("Setup stopped at step 5 of 5: Pulling the Docker images.");
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);
    ::close(unread);
}

// 20 MB with no line break: the window answers and Stop stops while it comes.
TEST_F(RunInViewTest, one_long_line_leaves_the_window_answering_and_stop_working) {
    hosts->docker_writes_one_line_of(20'000'000);
    hosts->docker_sleeps_for(30);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    EXPECT_TRUE(desktop.wait_until([&] { return pane_text().ends_with("yyyy"); }));
    EXPECT_TRUE(desktop.window_answers());
    expect_a_stop_at("Setup stopped at step 5 of 5: Pulling the Docker images.");
    const std::string pane = pane_text();
    const std::size_t line = pane.rfind('\n') + 1;
    EXPECT_EQ(pane.substr(line, 3), "\u2026");
    EXPECT_LE(pane.size() - line, 3 + 4096u);
}

// Lines 20 ms apart reach the pane while they still come, not only once they pause.
TEST_F(RunInViewTest, output_that_never_pauses_reaches_the_pane_as_it_comes) {
    hosts->docker_ticks(200);
    start();
    fill_required_secrets();
    submit_with_mouse();
    EXPECT_TRUE(desktop.wait_until([&] { return pane_text().find("tick ") != std::string::npos; }));
    EXPECT_EQ(pane_text().find("tick 199"), std::string::npos) << "seen only at the end";
    EXPECT_EQ(desktop.ask({run_section + ".stop", "instate", "disabled"}), "0");
    expect_dialog("Success", "Server setup completed successfully!", false);
}

// After a Stop made with the keyboard, the focus is back on "Setup Server": Return on it
// starts the next run.
TEST_F(RunInViewTest, after_a_stop_by_keyboard_return_starts_the_next_run) {
    hosts->git_sleeps_for(30);
    start();
    fill_required_secrets();
    submit_with_keyboard();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->git_calls().empty(); }));
    desktop.key("Tab space");
    EXPECT_EQ(desktop.wait_for_dialog().title, "Stop the setup?");
    desktop.key("shift+Tab space");  // from the default No back to Yes
    Dialog stopped = desktop.wait_for_dialog();
    EXPECT_EQ(stopped.title, "Stopped");
    desktop.key("Return");
    ASSERT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    EXPECT_TRUE(desktop.wait_until([&] { return desktop.ask({"focus"}) == content + ".submit"; }))
        << desktop.ask({"focus"});
    desktop.key("Return");
    EXPECT_TRUE(desktop.wait_until([&] {
        const std::string calls = hosts->git_calls();
        return std::count(calls.begin(), calls.end(), '\n') == 2;
    })) << hosts->git_calls();
    EXPECT_EQ(section_label(), "Step 1 of 5: Cloning the server repository");
}

TEST_F(RunInViewTest, a_failed_step_says_which_and_enables_the_form) {
    hosts->docker_exits_with(1);
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Error", "Failed to pull Docker images", false);
    EXPECT_EQ(section_label(), "Failed at step 5 of 5: Pulling the Docker images");
    expect_the_form_enabled();
    expect_stop_to_ask_nothing();
}

// A second press after a failed run: the section starts over, at step 1 with the bar at 0 and
// an empty pane, while git has not yet said anything.
TEST_F(RunInViewTest, a_second_run_starts_the_section_over) {
    hosts->git_sleeps_for(2);
    hosts->docker_exits_with(1);
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Error", "Failed to pull Docker images", false);
    ASSERT_NE(pane_text(), "");
    submit_with_mouse();
    EXPECT_TRUE(desktop.wait_until(
        [&] { return section_label() == "Step 1 of 5: Cloning the server repository"; }));
    EXPECT_EQ(desktop.ask({"set", "::run_progress"}), "0");
    EXPECT_EQ(pane_text(), "");
    expect_dialog("Error", "Failed to pull Docker images", false);
    EXPECT_NE(pane_text().find("server/ is already a clone of"), std::string::npos) << pane_text();
}

TEST_F(RunInViewTest, a_failure_that_starts_no_command_shows_its_report_and_enables_the_form) {
    hosts->remove_docker_from_path();
    start();
    fill_required_secrets();
    submit_with_mouse();
    const std::string report = "cannot run docker in server: No such file or directory";
    EXPECT_TRUE(desktop.wait_until([&] { return section_label() == report; })) << section_label();
    // The report follows from the event loop's error handling, once on_submit has returned.
    EXPECT_TRUE(desktop.wait_until([&] {
        return program_stderr().find(report) != std::string::npos;
    })) << program_stderr();
    expect_the_form_enabled();
    expect_stop_to_ask_nothing();
}

}  // namespace
}  // namespace server_setup::testing
