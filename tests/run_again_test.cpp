// Running it again, driven from outside with real input and real git: a second press after a
// failure or a Stop completes with the clones of the first kept, and a window opened in the
// folder of a deployment shows its settings, rewriting its files only where they change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/end_to_end.hpp"

namespace server_setup::testing {
namespace {

class RunAgainTest : public EndToEndTest {
  protected:
    // The end-1c index leaves out the newline that a Tk text widget always keeps after its last
    // character.
    std::string pane_text() {
        return desktop.ask({content + ".run.output", "get", "1.0", "end-1c"});
    }
    // The shell sends git's answer to a scratch file, which is then read back. The second "sh"
    // fills $0, so folder and out arrive as $1 and $2 and need no escaping. The folder is also
    // part of the file's name, so it must be a plain name without a slash. The result keeps git's
    // trailing newline, which does not matter as long as it is compared with another result of
    // this method.
    std::string head_of(const std::string& folder) {
        const std::string out = (scratch.path() / (folder + ".head")).string();
        process::run_command(
            {{"sh", "-c", "git -C \"$1\" rev-parse HEAD > \"$2\"", "sh", folder, out}});
        return read_file(out);
    }
    // Counts how often the word "clone" stands in the call log, not the log's lines, so a path or
    // address holding that word would count too. An empty log gives 0.
    int clones() {
        const std::string calls = hosts->git_calls();
        int count = 0;
        for (std::size_t at = calls.find("clone"); at != std::string::npos;
             at = calls.find("clone", at + 1)) {
            ++count;
        }
        return count;
    }
    // Waits for the exit so that the next start() does not overlap with this program. ASSERT_EQ
    // needs a void function, and its failure leaves this helper only, not the test that called it.
    void close_and_wait() {
        desktop.close_window();
        ASSERT_EQ(program->wait_for_exit(20s), 0);
    }
    // A hint is told from a real value by its colour: the entry has a foreground of its own while
    // the hint shows, and an empty option otherwise. The text alone could not tell, since a user
    // may type the same words.
    bool shows_hint(const std::string& label) {
        return desktop.ask({desktop.entry_below(label).path, "cget", "-foreground"}) != "";
    }

    // The Tk path of the form's frame; the tests append child names such as ".run.output" to it.
    const std::string content = ".scroll.canvas.content";
};

TEST_F(RunAgainTest, a_pull_that_failed_succeeds_on_the_second_press_with_both_clones_kept) {
    hosts->git_sleeps_for(0);  // a stand-in git that logs each call
    const std::filesystem::path engine_down = scratch.path() / "engine_down";
    write_file(engine_down, "");
    hosts->docker_fails_while_there_is(engine_down.string());
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Error", "Failed to pull Docker images", false);
    const std::string server_head = head_of("server");
    // A file that git does not know. A folder deleted and cloned again would have the same HEAD
    // but not this file, so the two checks together show that the folder was kept.
    write_file("server/added", "mine\n");
    // Both clones precede the pull, so the failed run has already made 2. The same count after the
    // second press means that it cloned nothing.
    ASSERT_EQ(clones(), 2);

    std::filesystem::remove(engine_down);  // the user mends the cause
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_EQ(clones(), 2) << hosts->git_calls();
    EXPECT_EQ(read_file("server/added"), "mine\n");
    EXPECT_EQ(head_of("server"), server_head);
    const std::string pane = pane_text();
    EXPECT_NE(pane.find("server/ is already a clone of https://github.com/Quorvane/server.git; it "
                        "is kept as it is."),
              std::string::npos)
        << pane;
    EXPECT_NE(pane.find("admin-portal/ is already a clone of "
                        "https://github.com/Quorvane/admin-portal.git; it is kept as it is."),
              std::string::npos);
}

TEST_F(RunAgainTest, a_stop_during_the_portals_clone_and_a_second_press_completes) {
    // Only calls whose arguments name admin-portal sleep, so the server's clone finishes and the
    // portal's stays open long enough to be stopped.
    hosts->git_first_runs("case \"$*\" in *admin-portal*) /bin/sleep 30 ;; esac");
    start();
    fill_required_secrets();
    submit_with_mouse();
    // Stop must not be pressed before this step shows, or the run would end at an earlier one and
    // the server's clone might be incomplete.
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({content + ".run.step", "cget", "-text"}) ==
               "Step 3 of 5: Cloning the admin portal";
    }));
    desktop.click(desktop.with_text("Stop"));
    desktop.click(desktop.wait_for_dialog().button("Yes"));
    expect_dialog("Stopped", "Setup stopped at step 3 of 5: Cloning the admin portal.", false);
    const std::string server_head = head_of("server");
    close_and_wait();
    hosts.reset();
    hosts.emplace();
    start();
    // Nothing is typed into this second window, so success also depends on the settings that the
    // stopped run left in the folder.
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_EQ(head_of("server"), server_head);
    EXPECT_NE(pane_text().find("server/ is already a clone of"), std::string::npos);
    // This is git's own line: the interrupted portal is cloned afresh, while the finished server
    // is kept.
    EXPECT_NE(pane_text().find("Cloning into 'admin-portal'"), std::string::npos);
}

// Hard values in every field: a second window shows each as it was typed, masked where the
// field is, and a press with nothing changed leaves both files as they were.
TEST_F(RunAgainTest, a_second_window_opens_the_deployment_and_a_press_changes_nothing) {
    // Together these hold #, $, backquotes, both kinds of quotation mark, spaces and non-ASCII
    // letters, which a reader of .env files could take for a comment, an expansion or the end of a
    // value.
    const std::vector<std::pair<std::string, std::string>> typed = {
        {"Site URL", "https://x.example/#a b"},
        {"Port", "8080"},
        {"Secret Key", "s3cr$t#`k`"},
        {"MongoDB User", "j\u00f6rg"},
        {"MongoDB Password", "p@ss'w0rd#1"},
        {"MongoDB Database", "ops#1"},
        {"Email Sender", "\"Ops\" <o@x.example>"},
        {"Email User", "it's$5"},
        {"Email Password", "m\u00e4il\"pw"},
        {"SMTP Host", "smtp.x.example"},
        {"SMTP Port", "587"},
    };
    start();
    for (const auto& [label, text] : typed) replace(label, text);
    desktop.click(desktop.with_text("Enable Debugging"));
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    const std::string server_env = read_file("server/.env");
    const std::string portal_env = read_file("admin-portal/.env");
    close_and_wait();

    start();
    // The whole note is compared, so an added "Not read:" line would fail here.
    EXPECT_EQ(desktop.with_text("Settings read from server/.env and admin-portal/.env.").text,
              "Settings read from server/.env and admin-portal/.env.");
    for (const auto& [label, text] : typed) {
        SCOPED_TRACE(label);
        Widget field = desktop.entry_below(label);
        EXPECT_EQ(desktop.content_of(field), text);
        // Three of the labels are masked: both passwords by the word in their label, and "Secret
        // Key" by name. For the others the -show option must be empty.
        const bool secret = label.find("Password") != std::string::npos || label == "Secret Key";
        EXPECT_EQ(desktop.ask({field.path, "cget", "-show"}), secret ? "*" : "");
        EXPECT_FALSE(shows_hint(label));
    }
    // Tcl's set with one argument returns the variable's value. The box was clicked only in the
    // first window, so the 1 here was read back from the files.
    EXPECT_EQ(desktop.ask({"set", "::debugging"}), "1");
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_EQ(read_file("server/.env"), server_env);
    EXPECT_EQ(read_file("admin-portal/.env"), portal_env);
    // Equal text alone would not tell a rewrite from no write. A changed setting leaves a
    // .env.previous, as the next test shows, so its absence means that neither file was replaced.
    EXPECT_FALSE(std::filesystem::exists("server/.env.previous"));
    EXPECT_FALSE(std::filesystem::exists("admin-portal/.env.previous"));
}

TEST_F(RunAgainTest, lines_added_by_hand_survive_a_changed_setting_and_the_old_text_is_kept) {
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    close_and_wait();
    const std::string written = read_file("server/.env");
    write_file("server/.env", written + "# added by hand\nREDIS_URL=redis://cache:6379\n");
    start();
    replace("SMTP Host", "smtp.rotated.example");
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    std::string expected = written;
    // 16 is the length of "smtp.example.com", the hint the first run wrote because the field was
    // left alone. Only that value is swapped, so the comparison below holds every other byte in
    // place.
    expected.replace(expected.find("smtp.example.com"), 16, "smtp.rotated.example");
    EXPECT_EQ(read_file("server/.env"),
              expected + "# added by hand\nREDIS_URL=redis://cache:6379\n");
    EXPECT_EQ(read_file("server/.env.previous"),
              written + "# added by hand\nREDIS_URL=redis://cache:6379\n");
    // The old text holds the same secrets as the new one, so it too must be readable by its owner
    // only.
    EXPECT_EQ(file_mode("server/.env.previous"), 0600u);
    EXPECT_EQ(file_mode("server/.env"), 0600u);
}

// A user name in Latin-1 is no setting the form can show: the note names it, and the press that
// would write the field's hint over it is refused until a value is typed.
TEST_F(RunAgainTest, a_setting_that_is_not_read_is_never_overwritten_by_its_hint) {
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    close_and_wait();
    std::string latin1 = read_file("server/.env");
    const std::string user_line = "MONGO_INITDB_ROOT_USERNAME=yourUser\n";
    // The byte E9 opens a three-byte sequence in UTF-8, but a newline follows it, so the value
    // cannot be decoded. The searched line includes its newline, so the whole value is replaced.
    latin1.replace(latin1.find(user_line), user_line.size(),
                   "MONGO_INITDB_ROOT_USERNAME=jos\xE9\n");
    write_file("server/.env", latin1);

    start();
    const std::string note =
        "Settings read from server/.env and admin-portal/.env.\nNot read: MongoDB User (not "
        "UTF-8).";
    EXPECT_EQ(desktop.with_text(note).text, note);
    EXPECT_TRUE(shows_hint("MongoDB User"));
    submit_with_mouse();
    expect_dialog("Error", "MongoDB User was not read from server/.env; type its value first.",
                  false);
    EXPECT_EQ(read_file("server/.env"), latin1);
    fill("MongoDB User", "jose");
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    const std::string written = read_file("server/.env");
    EXPECT_NE(written.find("MONGO_INITDB_ROOT_USERNAME=jose\n"), std::string::npos) << written;
    // The unreadable line must be replaced, not left beside the new one.
    EXPECT_EQ(written.find("jos\xE9"), std::string::npos) << written;
}

// What stands at server/.env and is refused: the window opens at once with every hint, and says
// why it read nothing there.
TEST_F(RunAgainTest, a_fifo_or_a_link_at_the_server_env_opens_the_window_with_its_hints) {
    // Opening a FIFO to read normally blocks until a writer comes, so a plain open would hang the
    // window. The link's target is resolved from server/, so "../outside" is the file written next
    // to that folder. Error 40 is ELOOP on Linux.
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* note;
    } cases[] = {
        {"a FIFO", [] { ::mkfifo("server/.env", 0600); },
         "Settings not read: Not a regular file: 'server/.env'"},
        {"a link to a file outside",
         [&] {
             write_file("outside", "PORT=9999\n");
             std::filesystem::create_symlink("../outside", "server/.env");
         },
         "Settings not read: [Errno 40] Too many levels of symbolic links: 'server/.env'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's entry, since mkfifo and create_symlink fail where something
        // already stands. remove_all deletes a link itself, not its target.
        std::filesystem::remove_all("server");
        std::filesystem::create_directories("server");
        c.make();
        start();
        EXPECT_EQ(desktop.with_text(c.note).text, c.note);
        // 1221 is the hint. Had the link been followed, the field would show 9999 from the outside
        // file.
        EXPECT_EQ(desktop.content_of(desktop.entry_below("Port")), "1221");
        EXPECT_TRUE(shows_hint("Port"));
        close_and_wait();
    }
}

// A deployment set up before its file named a compose project: the press names the project its
// containers run under, and names none while the row has no answer, rather than guess.
TEST_F(RunAgainTest, a_press_names_the_project_its_containers_run_under_or_none_when_unknown) {
    start();
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    close_and_wait();
    std::string without_name = read_file("server/.env");
    // Erases from the name to the end of the file, which relies on this setting being the last one
    // written.
    without_name.erase(without_name.find("COMPOSE_PROJECT_NAME="));
    write_file("server/compose.yaml", "services: {}\n");  // a deployment the row reads
    struct Case {
        const char* name;
        std::string ps;  // the stand-in's answer
        std::string state;
        std::string written;  // after the file's lines as they were
    } cases[] = {
        {"containers under compose's name",
         "echo '{\"Service\":\"api\",\"State\":\"running\",\"Project\":\"server\"}'", "api running",
         "COMPOSE_PROJECT_NAME=server\n"},
        {"no answer yet", "exec sleep 60", "Checking\u2026", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case's press adds a line to the file, so each case starts again from the text
        // without a project.
        write_file("server/.env", without_name);
        hosts->docker_compose_runs("ps", c.ps);
        // The events command stays open and silent, so the row's state can come only from the ps
        // answer.
        hosts->docker_compose_runs("events", "exec sleep 60");
        start();
        // The press has to wait until the row has taken in the answer: in the first case an
        // earlier press would not know the project yet.
        ASSERT_TRUE(desktop.wait_until([&] {
            return hosts->docker_compose_calls("ps") > 0 &&
                   desktop.ask({content + ".server.line.state", "cget", "-text"}) == c.state;
        })) << desktop.ask({content + ".server.line.state", "cget", "-text"});
        submit_with_mouse();
        expect_dialog("Success", "Server setup completed successfully!", false);
        // With "Project":"server" in the answer, exactly one line is added at the end; with ps
        // still sleeping, the file stays byte for byte the same.
        EXPECT_EQ(read_file("server/.env"), without_name + c.written);
        close_and_wait();
    }
}

}  // namespace
}  // namespace server_setup::testing
