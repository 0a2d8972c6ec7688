// "Update Server" in the built program, driven from outside with real input: its place in the
// row, its question, the run in view, and a close or a signal during it, which put the
// deployment back before the program exits. The clones are real; docker is the stand-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "support/end_to_end.hpp"

namespace server_setup::testing {
namespace {

const std::string content = ".scroll.canvas.content";
const std::string update_button = content + ".server.line.update";

class UpdateServerWindowTest : public EndToEndTest {
  protected:
    UpdateServerWindowTest() {
        for (const char* url : {"https://github.com/Quorvane/server.git",
                                "https://github.com/Quorvane/admin-portal.git"}) {
            EXPECT_TRUE(
                process::run_command({{"git", "-C", scratch.path().string(), "clone", "-q", url}})
                    .succeeded());
        }
        std::ofstream(scratch.path() / "server" / "compose.yaml") << "services: {}\n";
        std::ofstream(scratch.path() / "server" / ".env") << "PORT=1221\n";
        hosts->docker_compose_runs("events", "exec sleep 60");
        hosts->docker_compose_runs("ps", "echo '{\"Service\":\"api\",\"State\":\"running\"}'");
        hosts->docker_compose_runs("config", "echo api:1");
        hosts->docker_runs("image", "[ \"$2\" = inspect ] && echo sha256:0a0a; exit 0");
    }

    bool enabled(const std::string& path) {
        return desktop.ask({path, "instate", "!disabled"}) == "1";
    }
    std::string section_label() { return desktop.ask({content + ".run.step", "cget", "-text"}); }
    std::string server_head() {
        const std::filesystem::path out = scratch.path() / "head";
        // The scratch path is the fixture's own: nothing in it means anything to the shell.
        const std::string command = "git -C '" + (scratch.path() / "server").string() +
                                    "' rev-parse HEAD > '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) return "(no head)";
        std::string head = read_file(out);
        return head.substr(0, head.find('\n'));
    }

    // Starts the program and answers Yes to the update's question, once the row has its answer:
    // by then it has laid out its buttons, which it may pack again as it first learns its width.
    void start_and_update() {
        start();
        ASSERT_TRUE(desktop.wait_until([&] { return state_read(); }));
        ASSERT_TRUE(enabled(update_button));
        press_update("Yes");
    }
    bool state_read() {
        return desktop.ask({content + ".server.line.state", "cget", "-text"}) == "api running";
    }

    // Answers the update's question with `answer`, the dialog checked.
    void press_update(const char* answer) {
        desktop.click(desktop.with_text("Update Server"));
        Dialog question = desktop.wait_for_dialog();
        EXPECT_EQ(question.title, "Update Server");
        EXPECT_EQ(question.message,
                  "Update the server to the newest version of both repositories and their images? "
                  "A version that does not come up is undone.");
        EXPECT_EQ(desktop.ask({".__tk__messagebox.no", "cget", "-default"}), "active");
        desktop.click(question.button(answer));
        EXPECT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    }
};

// Third in the row, reached by Tab after "Stop Server"; enabled only with both clones there.
TEST_F(UpdateServerWindowTest, update_server_follows_stop_server_and_needs_both_clones) {
    std::filesystem::rename(scratch.path() / "admin-portal", scratch.path() / "away");
    start();
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({content + ".server.line.state", "cget", "-text"}) == "api running";
    }));
    EXPECT_FALSE(enabled(update_button));
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);

    std::filesystem::rename(scratch.path() / "away", scratch.path() / "admin-portal");
    start();
    ASSERT_TRUE(desktop.wait_until([&] { return state_read(); }));
    EXPECT_TRUE(enabled(update_button));
    EXPECT_EQ(desktop.ask({update_button, "cget", "-text"}), "Update Server");
    EXPECT_EQ(desktop.ask({"tk_focusNext", content + ".server.line.stop"}), update_button);
    desktop.ask({"focus", "-force", update_button});
    desktop.key("Return");
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Update Server");
    desktop.click(question.button("No"));
    EXPECT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    EXPECT_TRUE(desktop.window_answers());
    EXPECT_EQ(hosts->git_calls(), "");
    EXPECT_EQ(hosts->docker_compose_calls("config"), 0);
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);
}

// A Stop during the start: the version before is started again, since compose may have begun to
// recreate the containers on the new one.
TEST_F(UpdateServerWindowTest, an_update_runs_in_view_and_stop_asks_about_the_undo) {
    hosts->push_commit("server", "New");
    const std::string ups = (scratch.path() / "ups").string();
    hosts->docker_compose_runs("up", "echo up >> '" + ups + "'\n[ \"$(wc -l < '" + ups +
                                         "')\" -eq 1 ] || exit 0\n"
                                         "echo ' Container server-api-1  Started'; exec sleep 30");
    const std::string before = server_head();
    start_and_update();
    ASSERT_TRUE(desktop.wait_until([&] { return hosts->docker_compose_calls("up") == 1; }));
    EXPECT_EQ(section_label(), "Step 4 of 4: Restarting the server");
    EXPECT_FALSE(enabled(update_button));
    EXPECT_NE(server_head(), before);
    ASSERT_TRUE(desktop.wait_until([&] { return enabled(content + ".run.stop"); }));
    desktop.click(desktop.with_text("Stop"));
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Stop the command?");
    EXPECT_EQ(question.message,
              "Stop the command? What the update has changed so far is undone: the deployment "
              "goes back to the version it had.");
    desktop.click(question.button("Yes"));
    const std::string back =
        "Updating the server was stopped; the server runs the version it ran before.";
    expect_dialog("Stopped", back, false);
    EXPECT_EQ(section_label(), back);
    EXPECT_EQ(server_head(), before);
    EXPECT_EQ(read_file(ups), "up\nup\n");
    EXPECT_TRUE(enabled(update_button));
    desktop.close_window();
    EXPECT_EQ(program->wait_for_exit(20s), 0);
}

// A close or a signal while the pull runs ends it and puts the clones back, and nothing starts;
// the close shows the run's result first, as any close during a run does.
TEST_F(UpdateServerWindowTest, a_close_or_a_signal_during_the_update_puts_the_clones_back) {
    hosts->push_commit("server", "New");
    hosts->docker_compose_runs("pull", "exec sleep 30");
    const std::string before = server_head();
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "a signal" : "a close");
        const long pulls = hosts->docker_compose_calls("pull");
        start_and_update();
        ASSERT_TRUE(
            desktop.wait_until([&] { return hosts->docker_compose_calls("pull") == pulls + 1; }));
        EXPECT_NE(server_head(), before);
        if (by_signal) {
            ::kill(program->pid(), SIGTERM);
            EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);
        } else {
            desktop.close_window();
            Dialog shown = desktop.wait_for_dialog();
            EXPECT_EQ(shown.title, "Stopped");
            EXPECT_EQ(shown.message,
                      "Updating the server was stopped; the deployment is back at the version it "
                      "had.");
            desktop.key("Return");
            EXPECT_EQ(program->wait_for_exit(20s), 0);
        }
        EXPECT_EQ(server_head(), before);
        EXPECT_EQ(hosts->docker_compose_calls("up"), 0);
    }
}

}  // namespace
}  // namespace server_setup::testing
