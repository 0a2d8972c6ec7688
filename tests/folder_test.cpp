// The folder in the window, driven from outside with real input and Tk's own chooser (by its
// path entry): the row shows where the run goes, "Choose…" changes it, and the whole run goes
// into the folder shown at the press.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/end_to_end.hpp"

namespace server_setup::testing {
namespace {

class FolderTest : public EndToEndTest {
  protected:
    std::string shown_folder() { return desktop.ask({row + ".entry", "get"}); }

    // Through the chooser as a user does: its path entry and Return, which goes into the folder,
    // then Return again (its OK) to choose it; or Cancel.
    void choose(const std::string& folder, bool cancel = false) {
        open_chooser();
        if (cancel) {
            click_in_chooser(".contents.f2.cancel");
        } else {
            type_into_chooser(folder);
        }
        ASSERT_TRUE(desktop.wait_until([&] { return !chooser_open(); }));
    }

    void open_chooser() {
        desktop.click(desktop.with_text("Choose\u2026"));
        ASSERT_TRUE(desktop.wait_until([&] { return chooser_open(); }));
        EXPECT_EQ(desktop.ask({"wm", "title", chooser}), "Choose the folder");
    }
    bool chooser_open() {
        return desktop.ask({"winfo", "exists", chooser}) == "1" &&
               desktop.ask({"winfo", "ismapped", chooser}) == "1";
    }
    // Return goes into a folder typed, or marks a new one; a second Return chooses it.
    void type_into_chooser(const std::string& folder, const std::string& keys = "Return Return") {
        click_in_chooser(".contents.f2.ent", 3);  // selects what it holds
        desktop.type(folder);
        desktop.key(keys, 300);
    }

    // Without a window manager nothing gives the chooser the keyboard: a click does, once the
    // chooser has settled where it is placed.
    void click_in_chooser(const std::string& part, int times = 1) {
        const std::string path = chooser + part;
        auto where = [&] {
            return Widget{path,
                          "",
                          "",
                          std::stoi(desktop.ask({"winfo", "rootx", path})),
                          std::stoi(desktop.ask({"winfo", "rooty", path})),
                          std::stoi(desktop.ask({"winfo", "width", path})),
                          std::stoi(desktop.ask({"winfo", "height", path}))};
        };
        Widget at = where();
        ASSERT_TRUE(desktop.wait_until([&] {
            Widget before = at;
            std::this_thread::sleep_for(100ms);
            at = where();
            return at.x == before.x && at.y == before.y && at.width > 1;
        }));
        desktop.click(at, times);
    }

    const std::string content = ".scroll.canvas.content";
    const std::string row = content + ".folder";
    const std::string chooser = ".__tk_choosedir";
};

TEST_F(FolderTest, the_row_shows_the_working_directory_between_debugging_and_the_button) {
    start();
    EXPECT_EQ(shown_folder(), std::filesystem::current_path().string());
    Widget label = desktop.with_text("Folder");
    Widget debugging = desktop.with_text("Enable Debugging");
    Widget submit = desktop.with_text("Setup Server");
    Widget button = desktop.with_text("Choose\u2026");
    Widget entry = desktop.entry_below("Folder");
    EXPECT_LT(debugging.y, label.y);
    EXPECT_LT(entry.y + entry.height, submit.y);
    EXPECT_GT(button.x, entry.x + entry.width - 1);
    EXPECT_LT(std::abs(button.centre_y() - entry.centre_y()), entry.height);
    desktop.click(entry);
    desktop.type("typed");
    desktop.key("BackSpace");
    EXPECT_EQ(shown_folder(), std::filesystem::current_path().string());
}

// Everything lies in the chosen folder, nothing in the working directory; Cancel before it
// changed nothing.
TEST_F(FolderTest, a_chosen_folder_takes_the_whole_run_and_cancel_keeps_the_folder) {
    const std::filesystem::path chosen = scratch.path() / "deployments" / "site";
    std::filesystem::create_directories(chosen);
    start();
    choose("/tmp", true);
    EXPECT_EQ(shown_folder(), std::filesystem::current_path().string());
    choose(chosen.string());
    EXPECT_EQ(shown_folder(), chosen.string());
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_EQ(read_file(chosen / "server/.env"), [&] {
        std::string text = expected_server_env + project_name_line(chosen);
        return text.replace(text.find("DEBUGGING=true\n"), 15, "");
    }());
    EXPECT_EQ(read_file(chosen / "admin-portal/.env"), "API_BASE_URL=https://www.example.com\n");
    EXPECT_FALSE(std::filesystem::exists("server"));
    EXPECT_FALSE(std::filesystem::exists("admin-portal"));
    EXPECT_EQ(hosts->docker_calls(),
              std::filesystem::canonical(chosen / "server").string() + "|compose pull\n");
}

// The chooser opens at the folder shown, not where it was left by a Cancel; a path that is no
// folder, typed and confirmed twice as the chooser asks for a new one, is not taken.
TEST_F(FolderTest, choose_opens_at_the_folder_shown_and_a_missing_path_changes_nothing) {
    const std::filesystem::path elsewhere = scratch.path() / "deployments" / "site";
    std::filesystem::create_directories(elsewhere);
    start();
    const std::string shown = shown_folder();
    open_chooser();
    type_into_chooser(elsewhere.string(), "Return");  // goes into it
    click_in_chooser(".contents.f2.cancel");
    ASSERT_TRUE(desktop.wait_until([&] { return !chooser_open(); }));
    ASSERT_EQ(shown_folder(), shown);

    open_chooser();
    EXPECT_EQ(desktop.ask({"set", "::tk::dialog::file::__tk_choosedir(selectPath)"}), shown);
    type_into_chooser((scratch.path() / "no such folder").string());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(chooser_open());
    click_in_chooser(".contents.f2.cancel");
    ASSERT_TRUE(desktop.wait_until([&] { return !chooser_open(); }));
    EXPECT_EQ(shown_folder(), shown);
}

// A folder holding a deployment fills the form from it; an empty one keeps what was typed.
TEST_F(FolderTest, choosing_a_deployment_fills_the_form_and_an_empty_folder_keeps_it) {
    const std::filesystem::path deployed = scratch.path() / "deployed";
    const std::filesystem::path empty = scratch.path() / "empty";
    std::filesystem::create_directories(deployed / "server");
    std::filesystem::create_directories(empty);
    write_file(deployed / "server/.env", "PORT=8080\nSMTP_UNUSED=1\nEMAIL_SMTP_HOST=mail.x\n");
    start();
    replace("MongoDB User", "typed user");
    choose(deployed.string());
    EXPECT_EQ(desktop.content_of(desktop.entry_below("Port")), "8080");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("SMTP Host")), "mail.x");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("MongoDB User")), "yourUser");  // its hint
    EXPECT_EQ(desktop.with_text("Settings read from server/.env.").text,
              "Settings read from server/.env.");
    replace("MongoDB User", "typed again");
    choose(empty.string());
    EXPECT_EQ(desktop.content_of(desktop.entry_below("MongoDB User")), "typed again");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("Port")), "8080");
    EXPECT_EQ(desktop.ask({"winfo", "exists", content + ".deployment"}), "0");
}

TEST_F(FolderTest, choose_is_disabled_during_a_run_and_a_folder_gone_fails_step_1) {
    hosts->docker_sleeps_for(30);
    const std::filesystem::path chosen = scratch.path() / "soon_gone";
    std::filesystem::create_directories(chosen);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    EXPECT_EQ(desktop.ask({row + ".choose", "instate", "disabled"}), "1");
    desktop.click(desktop.with_text("Stop"));
    desktop.click(desktop.wait_for_dialog().button("Yes"));
    expect_dialog("Stopped", "Setup stopped at step 5 of 5: Pulling the Docker images.", false);
    EXPECT_EQ(desktop.ask({row + ".choose", "instate", "disabled"}), "0");

    choose(chosen.string());
    std::filesystem::remove(chosen);
    submit_with_mouse();
    expect_dialog("Error", "Failed to clone base repository", false);
    const std::string pane = desktop.ask({content + ".run.output", "get", "1.0", "end-1c"});
    EXPECT_NE(pane.find("The folder " + chosen.string() +
                        " cannot take the deployment: No such file or directory."),
              std::string::npos)
        << pane;
}

// The logs window shows the folder's deployment: another folder closes it, its follow gone.
TEST_F(FolderTest, choosing_another_folder_closes_the_logs_window_and_ends_its_follow) {
    std::filesystem::create_directories("server");
    std::ofstream("server/compose.yaml") << "services: {}\n";
    std::ofstream("server/.env") << "PORT=1221\n";
    const std::filesystem::path pid = scratch.path() / "follow.pid";
    hosts->docker_compose_runs("logs", "echo $$ > '" + pid.string() + "'; exec sleep 60");
    hosts->docker_compose_runs("events", "exec sleep 60");
    start();
    // Once the row has its answer it has laid out its buttons, which it may pack again as it
    // first learns its width.
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({".scroll.canvas.content.server.line.state", "cget", "-text"}) ==
               "Not running.";
    }));
    desktop.click(desktop.with_text("Logs\u2026"));
    ASSERT_TRUE(desktop.wait_until([&] { return pid_in_file(pid) != 0; }));
    const int follow = pid_in_file(pid);
    std::filesystem::create_directories(scratch.path() / "other");
    choose((scratch.path() / "other").string());
    EXPECT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "exists", ".logs"}) == "0";
    }));
    EXPECT_TRUE(desktop.wait_until([&] { return !process_alive(follow); }));
}

// Tab goes from "Enable Debugging" straight to "Choose…", and Return presses it; the path is
// copied with the mouse or the context menu, which offers nothing that would change it.
TEST_F(FolderTest, tab_reaches_choose_and_the_menu_only_copies_the_path) {
    start();
    desktop.click(desktop.with_text("Enable Debugging"));
    desktop.key("Tab");
    EXPECT_TRUE(desktop.wait_until([&] { return desktop.ask({"focus"}) == row + ".choose"; }))
        << desktop.ask({"focus"});
    desktop.key("Return");
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "exists", chooser}) == "1" &&
               desktop.ask({"winfo", "ismapped", chooser}) == "1";
    }));
    click_in_chooser(".contents.f2.cancel");
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "ismapped", chooser}) == "0";
    }));

    Widget entry = desktop.entry_below("Folder");
    desktop.click(entry, 3);
    EXPECT_EQ(desktop.ask({entry.path, "selection", "present"}), "1");
    desktop.right_click(entry);
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({"winfo", "ismapped", ".entry_menu"}) == "1";
    }));
    for (const auto& [item, state] :
         {std::pair{"Cut", "disabled"}, std::pair{"Copy", "normal"}, std::pair{"Paste", "disabled"},
          std::pair{"Delete", "disabled"}, std::pair{"Select All", "normal"}}) {
        EXPECT_EQ(desktop.ask({".entry_menu", "entrycget", item, "-state"}), state) << item;
    }
    desktop.key("Escape");
}

}  // namespace
}  // namespace server_setup::testing
