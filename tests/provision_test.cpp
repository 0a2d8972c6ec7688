#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <tuple>

#include "deployment/env_format.hpp"
#include "deployment/project_name.hpp"
#include "deployment/text_file.hpp"
#include "process/process.hpp"
#include "provision/command_progress.hpp"
#include "provision/server_runs.hpp"
#include "provision/setup_run.hpp"
#include "support/fake_hosts.hpp"
#include "support/recording_dialogs.hpp"
#include "support/recording_observer.hpp"
#include "support/scratch.hpp"

namespace server_setup::provision {
namespace {

using deployment::cannot_be_quoted;
using deployment::FileError;
using deployment::has_line_break;
using deployment::portal_env_text;
using deployment::server_env_text;
using deployment::SetupSettings;
using process::run_command;
using process::StartError;
using testing::EnvironmentOverride;
using testing::FakeHosts;
using testing::file_mode;
using testing::read_file;
using testing::RecordingDialogs;
using testing::ScratchDirectory;
using testing::ShownDialog;
using testing::TestRun;

SetupSettings sample_settings() {
    return SetupSettings{
        .port = "1221",
        .secret_key = "k3y",
        .mongo_user = "yourUser",
        .mongo_password = "pw",
        .mongo_database = "maindb",
        .debugging = false,
        .email_sender = "noreply@example.com",
        .email_user = "mailer@example.com",
        .email_pass = "????????",
        .email_smtp_host = "smtp.example.com",
        .email_smtp_port = "465",
        .site_url = "https://www.example.com",
    };
}

const std::string sample_server_env =
    "PORT=1221\n"
    "SECRET_KEY=k3y\n"
    "MONGO_URI=mongodb://yourUser:pw@mongodb:27017/maindb?authSource=admin\n"
    "MONGO_INITDB_ROOT_USERNAME=yourUser\n"
    "MONGO_INITDB_ROOT_PASSWORD=pw\n"
    "MONGO_DATABASE=maindb\n"
    "EMAIL_SENDER=noreply@example.com\n"
    "EMAIL_USER=mailer@example.com\n"
    "EMAIL_PASS=????????\n"
    "EMAIL_SMTP_HOST=smtp.example.com\n"
    "EMAIL_SMTP_PORT=465\n";

// The line the setup adds to a server/.env in the working directory that names no project.
std::string project_line() {
    return "COMPOSE_PROJECT_NAME=" +
           deployment::project_name_for(std::filesystem::current_path().string()) + "\n";
}

TEST(repo_name, is_the_last_segment_without_any_dot_git) {
    EXPECT_EQ(repo_name(repo_url), "server");
    EXPECT_EQ(repo_name(portal_url), "admin-portal");
    EXPECT_EQ(repo_name("https://host/a/my.github.io.git"), "myhub.io");
}

TEST(server_env, writes_the_settings_in_order_with_debugging_only_when_on) {
    SetupSettings settings = sample_settings();
    EXPECT_EQ(server_env_text(settings), sample_server_env);

    settings.debugging = true;
    std::string with_debugging = sample_server_env;
    with_debugging.insert(with_debugging.find("EMAIL_SENDER="), "DEBUGGING=true\n");
    EXPECT_EQ(server_env_text(settings), with_debugging);
}

TEST(server_env, percent_encodes_the_uris_parts_and_writes_them_verbatim_elsewhere) {
    struct Case {
        const char* user;
        const char* password;
        const char* database;
        const char* uri;
    } cases[] = {
        {"ad:min", "p@ss/w?rd~-._\xC3\xA9", "maindb",
         "mongodb://ad%3Amin:p%40ss%2Fw%3Frd~-._%C3%A9@mongodb:27017/maindb?authSource=admin"},
        {"50%+1", "a b[c]", "maindb",
         "mongodb://50%25%2B1:a%20b%5Bc%5D@mongodb:27017/maindb?authSource=admin"},
        // A database name is a path segment: what pchar allows stays, the rest is encoded.
        {"u", "p", "a/b?c d%\xC3\xA9",
         "mongodb://u:p@mongodb:27017/a%2Fb%3Fc%20d%25%C3%A9?authSource=admin"},
        {"u", "p", "x:y@z!&()*+,;=", "mongodb://u:p@mongodb:27017/x:y@z!&()*+,;=?authSource=admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        SetupSettings settings = sample_settings();
        settings.mongo_user = c.user;
        settings.mongo_password = c.password;
        settings.mongo_database = c.database;
        std::string text = server_env_text(settings);
        EXPECT_NE(text.find(std::string("\nMONGO_URI=") + c.uri + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\nMONGO_INITDB_ROOT_USERNAME=") + c.user + "\n"),
                  std::string::npos);
        EXPECT_NE(text.find(std::string("\nMONGO_INITDB_ROOT_PASSWORD=") + c.password + "\n"),
                  std::string::npos);
    }
}

TEST(server_env, quotes_values_compose_would_rewrite_and_leaves_the_rest_bare) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain-Value_1", "plain-Value_1"},
        {"with space", "with space"},
        {"a\\b", "a\\b"},
        {"it's", "it's"},
        {"a\"b", "a\"b"},
        {"pa$$word", "'pa$$word'"},
        {"${HOME}", "'${HOME}'"},
        {"x#y", "'x#y'"},
        {"\"quoted\"", "'\"quoted\"'"},
        {"`lead", "'`lead'"},  // npm's dotenv reads a leading backtick as a quote
        {"`paired`", "'`paired`'"},
        {"in`side`", "in`side`"},
        {"\uFEFFkey", "'\uFEFFkey'"},  // dotenv trims U+FEFF from a bare value's ends
        {"key\uFEFF", "'key\uFEFF'"},
        {"k\uFEFFey", "k\uFEFFey"},
        {"a\u2028`b`", "'a\u2028`b`'"},  // dotenv strips quotes line by line, and U+2028
        {"a\u2029\"b\"\u2028c", "'a\u2029\"b\"\u2028c'"},  // and U+2029 end its lines
        {"a\u2028\"b\"\u2029c", "'a\u2028\"b\"\u2029c'"},
        {"a\u2028`b`c`", "'a\u2028`b`c`'"},  // the pair is closed by a later quote too
        {"a\u2028\"b\" c", "a\u2028\"b\" c"},
        {"a\u2028b'", "a\u2028b'"},
        {"a\u2028`b'", "a\u2028`b'"},  // only the same quote closes the pair
        {"a\u2028'", "a\u2028'"},      // and a lone quote pairs with nothing
        // Where single quotes cannot hold a value, double quotes do unless it holds ", a "$" that
        // compose reads, or a backslash that a reader takes for an escape.
        {"a\u2028'b'", "\"a\u2028'b'\""},
        {"'lead", "\"'lead\""},
        {"`it's", "\"`it's\""},
        {"P@ss'w0rd#1", "\"P@ss'w0rd#1\""},
        {"it's#1", "\"it's#1\""},
        {"\uFEFF'x", "\"\uFEFF'x\""},
        {"a\u2028`b`\u2028`", "'a\u2028`b`\u2028`'"},  // the first opening quote pairs
        {"x`\u2028`b`", "'x`\u2028`b`'"},              // with the last closing one
        {"a\u2019`b`", "a\u2019`b`"},  // U+2019 shares its first two bytes with U+2028
        {"x\u2019'y'\u2019z\\", "x\u2019'y'\u2019z\\"},
        {"\\$x", "'\\$x'"},  // single quotes take a backslash anywhere but at the end
        // A "$" that compose leaves alone needs no quotes where single quotes cannot be had.
        {"it's$5", "it's$5"},
        {"It's$5!", "It's$5!"},
        {"a'b$", "a'b$"},
        {"'$5", "\"'$5\""},
        {"a'b$#", "\"a'b$#\""},
        {"'s\\i#", "\"'s\\i#\""},  // no reader takes "\i" for an escape
        {"`tail\\", nullptr},      // needs quoting, neither quoting holds it: refused at submission
        {"$it's", nullptr},
        {"it's$ecret", nullptr},  // compose reads "$ecret" as a name
        {"it's$$", nullptr},
        {"it's${x", nullptr},
        {"a#b\\", nullptr},
        {"'a\\n#", nullptr},  // "\n" is a line feed between double quotes
        {"'a\\$#", nullptr},
        {"a'#\\0b", nullptr},  // compose takes "\0" for an escape between double quotes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(cannot_be_quoted(c.value), c.written == nullptr);
        if (c.written == nullptr) continue;
        SetupSettings settings = sample_settings();
        settings.secret_key = c.value;
        settings.site_url = c.value;
        EXPECT_NE(server_env_text(settings).find(std::string("\nSECRET_KEY=") + c.written + "\n"),
                  std::string::npos);
        EXPECT_EQ(portal_env_text(settings), std::string("API_BASE_URL=") + c.written + "\n");
    }
}

// The URI encodes "#" but keeps "$" and "'" in its path: it is quoted by its own text.
TEST(server_env, the_uri_and_the_database_name_are_each_quoted_as_they_need) {
    struct Case {
        const char* database;
        const char* uri_line;
        const char* database_line;
    } cases[] = {
        {"db#1", "MONGO_URI=mongodb://yourUser:pw@mongodb:27017/db%231?authSource=admin",
         "MONGO_DATABASE='db#1'"},
        {"$db", "MONGO_URI='mongodb://yourUser:pw@mongodb:27017/$db?authSource=admin'",
         "MONGO_DATABASE='$db'"},
        {"it's#1", "MONGO_URI=mongodb://yourUser:pw@mongodb:27017/it's%231?authSource=admin",
         "MONGO_DATABASE=\"it's#1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        SetupSettings settings = sample_settings();
        settings.mongo_database = c.database;
        std::string text = server_env_text(settings);
        EXPECT_NE(text.find(std::string("\n") + c.uri_line + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\n") + c.database_line + "\n"), std::string::npos);
    }
}

TEST(value_checks, refuse_line_breaks_and_values_no_quoting_can_carry) {
    struct Case {
        std::string value;
        bool line_break;
        bool unquotable;
    } cases[] = {
        {"ordinary", false, false},
        {"", false, false},
        {"a\nPORT=1", true, false},
        {"a\rb", true, false},
        {std::string("a\0b", 3), true, false},
        {"$it's", false, true},
        {"#tail\\", false, true},
        {"\"x\\", false, true},
        {"ends\\", false, false},  // bare, so the backslash is read as written
        {"a\xE2\x80\xA8"
         "b",
         false, false},  // U+2028 is no line break to a dotenv reader
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(has_line_break(c.value), c.line_break);
        EXPECT_EQ(cannot_be_quoted(c.value), c.unquotable);
    }
}

TEST(portal_env, is_one_line_even_when_the_site_url_is_empty) {
    SetupSettings settings = sample_settings();
    EXPECT_EQ(portal_env_text(settings), "API_BASE_URL=https://www.example.com\n");
    settings.site_url = "";
    EXPECT_EQ(portal_env_text(settings), "API_BASE_URL=\n");
}

// Every path under `root` with its content, or a file's own content: what a run must not change.
std::string read_tree(const std::string& root) {
    if (!std::filesystem::is_directory(root)) return read_file(root);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        entries.push_back(entry.path().string() +
                          (entry.is_regular_file() ? "=" + read_file(entry.path()) : "/"));
    }
    std::sort(entries.begin(), entries.end());
    std::string tree;
    for (const std::string& e : entries) tree += e + "\n";
    return tree;
}

class SetupServerTest : public ::testing::Test {
  protected:
    SetupServerTest() { environment.set("LC_ALL", "C.UTF-8"); }

    std::string docker_call_in_server() const {
        return std::filesystem::canonical(scratch.path()).string() + "/server|compose pull\n";
    }

    EnvironmentOverride environment;
    ScratchDirectory scratch;
    RecordingDialogs dialogs;
};

// Under the umask 002, where 0666 and 0644 as a new file's mode give different results.
TEST_F(SetupServerTest, a_complete_run_clones_writes_pulls_and_reports_success) {
    mode_t old_umask = umask(002);
    FakeHosts hosts;
    SetupSettings settings = sample_settings();
    settings.debugging = true;
    TestRun run;
    run.setup_server(settings, dialogs);

    EXPECT_EQ(
        dialogs.shown,
        (std::vector<ShownDialog>{{"info", "Success", "Server setup completed successfully!"}}));
    EXPECT_EQ(run.observer.steps,
              (std::vector<std::string>{"1 Cloning the server repository", "2 Writing server/.env",
                                        "3 Cloning the admin portal", "4 Writing admin-portal/.env",
                                        "5 Pulling the Docker images"}));
    EXPECT_TRUE(std::is_sorted(run.observer.percents.begin(), run.observer.percents.end()));
    EXPECT_EQ(run.observer.percents.back(), 100);
    EXPECT_EQ(run.observer.commands_started, 3);
    EXPECT_EQ(run.observer.commands_ended, 3);
    EXPECT_EQ(run.observer.ending, "Done");
    // git reports its progress into the pipe, and compose's stand-in its call.
    EXPECT_NE(run.observer.output.find("Cloning into 'server'"), std::string::npos)
        << run.observer.output;
    EXPECT_EQ(read_file("server/README"), "server.git\n");
    EXPECT_EQ(read_file("admin-portal/README"), "admin-portal.git\n");
    EXPECT_EQ(read_file("server/.env"), server_env_text(settings) + project_line());
    EXPECT_EQ(file_mode("server/.env"), 0600u);
    EXPECT_EQ(file_mode("admin-portal/.env"), 0664u);
    EXPECT_EQ(read_file("admin-portal/.env"), "API_BASE_URL=https://www.example.com\n");
    EXPECT_EQ(hosts.docker_calls(), docker_call_in_server());
    umask(old_umask);
}

// The stop's question has been answered Yes once the command runs; what its step made stays.
TEST_F(SetupServerTest, a_stopped_command_ends_the_run_with_its_step_and_nothing_after_it) {
    struct Case {
        const char* name;
        std::function<void(FakeHosts&)> slow;
        const char* message;
        bool files_written;
    } cases[] = {
        {"during the first clone", [](FakeHosts& h) { h.git_sleeps_for(30); },
         "Setup stopped at step 1 of 5: Cloning the server repository.", false},
        {"during the pull", [](FakeHosts& h) { h.docker_sleeps_for(30); },
         "Setup stopped at step 5 of 5: Pulling the Docker images.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory run_directory;
        FakeHosts hosts;
        c.slow(hosts);
        TestRun run;
        RecordingDialogs shown;
        run.stop_once([&] { return !hosts.git_calls().empty() || !hosts.docker_calls().empty(); });
        run.setup_server(sample_settings(), shown);
        EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"warning", "Stopped", c.message}}));
        EXPECT_EQ(run.observer.ending, c.message);
        EXPECT_EQ(std::filesystem::exists("server/.env"), c.files_written);
        EXPECT_EQ(std::filesystem::exists("admin-portal/.env"), c.files_written);
        EXPECT_EQ(!hosts.docker_calls().empty(), c.files_written);
    }
}

TEST(git_progress, is_the_last_receiving_share_that_git_reported) {
    struct Case {
        const char* output;
        std::optional<int> percent;
    } cases[] = {
        {"Cloning into 'server'...\n", std::nullopt},
        {"Receiving objects:   7% (1/14)\rReceiving objects:  42% (6/14)\r", 42},
        {"Receiving objects: 100% (14/14), done.\nResolving deltas:  50% (1/2)\r", 100},
        {"Receiving objects:  42% (6/14)\rReceiving objects:  4", 42},  // cut across two reads
        {"Receiving objects: 1000%", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(last_receiving_percent(c.output), c.percent);
    }
}

// A second run in the folder of a first one keeps both clones as they are: no second clone,
// the file added meanwhile still there, HEAD where it was; the run goes on to its end.
TEST_F(SetupServerTest, a_second_run_keeps_the_clones_of_the_first) {
    FakeHosts hosts;
    hosts.docker_exits_with(1);
    TestRun().setup_server(sample_settings(), dialogs);
    ASSERT_EQ(dialogs.shown.back().message, "Failed to pull Docker images");
    auto head_of = [](const std::string& folder) {
        run_command({{"sh", "-c", "git -C " + folder + " rev-parse HEAD > " + folder + ".head"}});
        return read_file(folder + ".head");
    };
    const std::string server_head = head_of("server");
    testing::write_file("server/added", "mine\n");
    hosts.docker_exits_with(0);
    RecordingDialogs second;
    TestRun run;
    run.setup_server(sample_settings(), second);
    EXPECT_EQ(
        second.shown,
        (std::vector<ShownDialog>{{"info", "Success", "Server setup completed successfully!"}}));
    EXPECT_EQ(read_file("server/added"), "mine\n");
    EXPECT_EQ(head_of("server"), server_head);
    const std::string calls = hosts.git_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 0)
        << calls;  // none logged: no stand-in
    EXPECT_NE(run.observer.output.find("server/ is already a clone of " + std::string(repo_url) +
                                       "; it is kept as it is.\n"),
              std::string::npos)
        << run.observer.output;
    EXPECT_NE(run.observer.output.find("admin-portal/ is already a clone of " +
                                       std::string(portal_url) + "; it is kept as it is.\n"),
              std::string::npos);
    EXPECT_EQ(run.observer.output.find("Cloning into"), std::string::npos);
    EXPECT_EQ(run.observer.percents.back(), 100);
    EXPECT_FALSE(std::filesystem::exists("server/.env.previous"));  // the same settings
}

// What stands in a clone's place and is not the step's clone fails that step, unchanged.
TEST_F(SetupServerTest, a_folder_in_the_way_fails_its_step_and_is_left_as_it_is) {
    struct Folder {
        const char* name;
        std::function<void(const std::string& folder)> make;
    } folders[] = {
        {"a folder holding a file",
         [](const std::string& f) {
             std::filesystem::create_directories(f);
             testing::write_file(f + "/notes", "x\n");
         }},
        {"a file", [](const std::string& f) { testing::write_file(f, "x\n"); }},
        {"a clone of another URL",
         [](const std::string& f) {
             run_command(
                 {{"git", "clone", "-q", std::string(f == "server" ? portal_url : repo_url), f}});
         }},
        {"git init with no commit",
         [](const std::string& f) {
             run_command({{"git", "init", "-q", f}});
         }},
        {"a clone cut short: its origin set, no commit",
         [](const std::string& f) {
             run_command({{"git", "init", "-q", f}});
             const std::string url(f == "server" ? repo_url : portal_url);
             run_command({{"git", "-C", f, "remote", "add", "origin", url}});
         }},
        {"an empty file", [](const std::string& f) { testing::write_file(f, ""); }},
        {"a link to a clone of the URL",
         [](const std::string& f) {
             const std::string url(f == "server" ? repo_url : portal_url);
             run_command({{"git", "clone", "-q", url, f + ".real"}});
             std::filesystem::create_directory_symlink(f + ".real", f);
         }},
        {"a plain folder inside a clone of the URL",
         [](const std::string& f) {
             const std::string url(f == "server" ? repo_url : portal_url);
             run_command({{"git", "clone", "-q", url, "."}});
             std::filesystem::create_directories(f);
             testing::write_file(f + "/notes", "x\n");
         }},
    };
    for (const auto& [folder, url, message, server_env] :
         {std::tuple{"server", repo_url, "Failed to clone base repository", false},
          std::tuple{"admin-portal", portal_url, "Failed to set up admin portal", true}}) {
        for (const Folder& f : folders) {
            SCOPED_TRACE(std::string(folder) + ": " + f.name);
            ScratchDirectory run_directory;
            FakeHosts hosts;
            f.make(folder);
            const std::string before = read_tree(folder);
            RecordingDialogs shown;
            TestRun run;
            run.setup_server(sample_settings(), shown);
            EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"error", "Error", message}}));
            EXPECT_NE(
                run.observer.output.find(
                    std::string(folder) + "/ is in the way: it is not a clone of " +
                    std::string(url) + ". Move it away, or run the setup in another folder.\n"),
                std::string::npos)
                << run.observer.output;
            EXPECT_EQ(read_tree(folder), before);
            EXPECT_EQ(std::filesystem::exists("server/.env"), server_env);
            EXPECT_EQ(hosts.docker_calls(), "");
        }
    }
}

// git will not read a work tree that another user owns: that clone is in the way too, with
// git's reason in the pane.
TEST_F(SetupServerTest, a_clone_owned_by_another_user_is_in_the_way_with_gits_reason) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the clone away";
    FakeHosts hosts;
    run_command({{"git", "clone", "-q", std::string(repo_url)}});
    ASSERT_TRUE(run_command({{"chown", "-R", "65534:65534", "server"}}).succeeded());
    // A home of no exceptions: the stand-in hosts' own trusts every folder.
    std::filesystem::create_directories("plain_home");
    environment.set("HOME", (scratch.path() / "plain_home").string());
    TestRun run;
    run.setup_server(sample_settings(), dialogs);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to clone base repository"}}));
    EXPECT_NE(run.observer.output.find("dubious ownership"), std::string::npos)
        << run.observer.output;
    EXPECT_NE(run.observer.output.find("server/ is in the way"), std::string::npos);
}

// A kept clone whose own config names commands (an fsmonitor, a hooks folder, an alias):
// looking at it runs none of them.
TEST_F(SetupServerTest, looking_at_a_kept_clone_runs_nothing_that_its_config_names) {
    FakeHosts hosts;
    TestRun().setup_server(sample_settings(), dialogs);
    ASSERT_EQ(dialogs.shown.back().title, "Success");
    const std::string mark = (scratch.path() / "ran").string();
    std::filesystem::create_directories("server/.git/evil-hooks");
    for (const char* hook : {"post-checkout", "post-index-change", "reference-transaction"}) {
        testing::write_file(std::string("server/.git/evil-hooks/") + hook,
                            "#!/bin/sh\ntouch '" + mark + "'\n");
        std::filesystem::permissions(std::string("server/.git/evil-hooks/") + hook,
                                     std::filesystem::perms::owner_all);
    }
    for (const auto& [key, value] : {std::pair{"core.fsmonitor", "touch '" + mark + "'; false"},
                                     std::pair{"core.hooksPath", std::string(".git/evil-hooks")}}) {
        ASSERT_TRUE(run_command({{"git", "-C", "server", "config", key, value}}).succeeded());
    }
    RecordingDialogs second;
    TestRun run;
    run.setup_server(sample_settings(), second);
    EXPECT_EQ(second.shown.back().title, "Success");
    EXPECT_NE(run.observer.output.find("server/ is already a clone of"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// A partial clone whose commit has gone would fetch it from its promisor remote, through the
// upload-pack command its config names: looking at it fetches nothing, runs nothing, and finds
// it in the way.
TEST_F(SetupServerTest, looking_at_a_partial_clone_reaches_no_remote) {
    FakeHosts hosts;
    TestRun().setup_server(sample_settings(), dialogs);
    ASSERT_EQ(dialogs.shown.back().title, "Success");
    const std::string mark = (scratch.path() / "fetched").string();
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"core.repositoryformatversion", "1"},
          {"extensions.partialClone", "origin"},
          {"remote.origin.promisor", "true"},
          {"remote.origin.uploadpack", "id > '" + mark + "'; git-upload-pack"}}) {
        ASSERT_TRUE(run_command({{"git", "-C", "server", "config", key, value}}).succeeded());
    }
    std::filesystem::remove_all("server/.git/objects");
    std::filesystem::create_directories("server/.git/objects/pack");
    RecordingDialogs second;
    TestRun run;
    run.setup_server(sample_settings(), second);
    EXPECT_EQ(second.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to clone base repository"}}));
    EXPECT_NE(run.observer.output.find("fatal: "), std::string::npos) << run.observer.output;
    EXPECT_NE(run.observer.output.find("server/ is in the way"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

// An empty folder in a clone's place is no obstacle: the clone goes into it.
TEST_F(SetupServerTest, an_empty_folder_is_cloned_into) {
    FakeHosts hosts;
    std::filesystem::create_directories("server");
    TestRun run;
    run.setup_server(sample_settings(), dialogs);
    EXPECT_EQ(dialogs.shown.back().title, "Success");
    EXPECT_EQ(read_file("server/README"), "server.git\n");
}

// A clone that git made and could not finish (here its checkout's hook fails, as a checkout on
// a full disk does) would be kept by the next press as a clone: what it made goes, and a folder
// that was there before, empty, stays. The next press clones again.
TEST_F(SetupServerTest, a_clone_that_git_could_not_finish_is_removed) {
    std::optional<FakeHosts> hosts;
    hosts.emplace();
    hosts->after_clone("exit 1");
    for (const bool folder_there : {false, true}) {
        SCOPED_TRACE(folder_there ? "an empty folder there before" : "no folder");
        if (folder_there) std::filesystem::create_directories("server");
        RecordingDialogs shown;
        TestRun run;
        run.setup_server(sample_settings(), shown);
        EXPECT_EQ(
            shown.shown,
            (std::vector<ShownDialog>{{"error", "Error", "Failed to clone base repository"}}));
        EXPECT_EQ(std::filesystem::exists("server"), folder_there);
        if (folder_there) {
            EXPECT_TRUE(std::filesystem::is_empty("server"));
        }
    }
    hosts.reset();
    hosts.emplace();
    TestRun again;
    again.setup_server(sample_settings(), dialogs);
    EXPECT_EQ(dialogs.shown.back().title, "Success");
    EXPECT_EQ(read_file("server/README"), "server.git\n");
}

// compose's lines for a pull into a pipe, as 2.26 prints them.
// Megabytes of a clone's output with no progress line in them, in a few large reads or in many
// short ones: the reader keeps its own small memory, and still finds a line cut across the reads
// that follow.
TEST(git_progress, a_flood_without_a_progress_line_costs_no_memory) {
    auto allocated = [] {
        struct mallinfo2 now = mallinfo2();
        return now.uordblks + now.hblkhd;  // from the heap, and mapped for large blocks
    };
    struct Case {
        const char* name;
        std::size_t read_size;
        int reads;
    } cases[] = {{"64 reads of 256 KiB", 1 << 18, 64}, {"a million reads of 4 bytes", 4, 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloneProgress progress;
        const std::string read(c.read_size, 'x');
        const std::size_t before = allocated();
        std::size_t most = 0;
        for (int i = 0; i < c.reads; ++i) {
            progress.feed(read);
            if (i % 1024 == 0) most = std::max(most, allocated());
        }
        most = std::max(most, allocated());
        EXPECT_EQ(progress.percent(), std::nullopt);
        EXPECT_LT(most - std::min(most, before), std::size_t{1} << 20);
        progress.feed("Receiving objects:  4");
        progress.feed("2% (6/14)\r");
        EXPECT_EQ(progress.percent(), 42);
    }
}

TEST(pull_progress, counts_the_bytes_downloaded_and_extracted_of_the_layers_announced) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::optional<int> percent;
    } cases[] = {
        {"nothing announced", {" worker Pulling \n"}, std::nullopt},
        {"announced, nothing done", {" aaaaaaaaaaaa Pulling fs layer \n"}, 0},
        {"half downloaded",
         {" aaaaaaaaaaaa Pulling fs layer \n",
          " aaaaaaaaaaaa Downloading [=========================>   ]  7.5MB/15MB\n"},
         25},
        {"downloaded, a quarter extracted",
         {" aaaaaaaaaaaa Download complete \n",
          " aaaaaaaaaaaa Extracting [=====>     ]  3.75MB/15MB\n"},
         62},
        {"one of two layers, the other's size not known yet",
         {" aaaaaaaaaaaa Pulling fs layer \n bbbbbbbbbbbb Pulling fs layer \n",
          " aaaaaaaaaaaa Pull complete \n"},
         50},
        {"sizes weigh: 1 MB done of 1 MB and 3 MB",
         {" aaaaaaaaaaaa Downloading [>  ]  0B/1MB\n bbbbbbbbbbbb Downloading [>  ]  0B/3MB\n",
          " aaaaaaaaaaaa Pull complete \n"},
         25},
        {"units", {" aaaaaaaaaaaa Downloading [>  ]  163.8kB/1.638MB\n"}, 5},
        {"a line cut across two reads",
         {" aaaaaaaaaaaa Downloading [====>   ]  7.5M", "B/15MB\n"},
         25},
        {"never backwards",
         {" aaaaaaaaaaaa Downloading [=====>   ]  10MB/10MB\n",
          " bbbbbbbbbbbb Pulling fs layer \n"},
         50},
        {"already there", {" aaaaaaaaaaaa Already exists \n"}, 100},
        {"lines it does not know",
         {" aaaaaaaaaaaa Pulling fs layer \n", " aaaaaaaaaaaa Downloading [garbled\n",
          " aaaaaaaaaaaa Extracting 1/x\n", "Digest: sha256:1234\n", " worker Pulled \n"},
         0},
        {"a service of twelve letters is no layer", {" postgresqldb Pulling \n"}, std::nullopt},
        {"more downloaded than the size says",
         {" aaaaaaaaaaaa Downloading [=========>]  16MB/15MB\n"},
         50},
        {"more extracted than the size says",
         {" aaaaaaaaaaaa Extracting [=========>]  16MB/15MB\n"},
         100},
        {"a layer of no bytes",
         {" aaaaaaaaaaaa Pulling fs layer \n", " aaaaaaaaaaaa Downloading [>]  0B/0B\n"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PullProgress progress;
        for (const std::string& read : c.reads) progress.feed(read);
        EXPECT_EQ(progress.percent(), c.percent);
    }
}

// Each clone's "Receiving objects" share moves the bar within that clone's 30 %, and the
// pull's layers within its 36 %.
TEST_F(SetupServerTest, the_bar_follows_each_commands_share_within_its_step) {
    FakeHosts hosts;
    hosts.git_first_runs("printf 'Receiving objects:  50%% (1/2)\\r' >&2");
    hosts.docker_says(
        " aaaaaaaaaaaa Pulling fs layer \\n aaaaaaaaaaaa Downloading [>  ]  5MB/10MB\\n");
    TestRun run;
    run.setup_server(sample_settings(), dialogs);
    EXPECT_EQ(run.observer.ending, "Done");
    // 50 % of the first clone; the real clone's own 100 %; the step's file; half the second
    // clone's share after 32; ...; a quarter of the pull's after 64.
    for (int expected : {15, 30, 32, 47, 62, 64, 73, 100}) {
        EXPECT_NE(std::find(run.observer.percents.begin(), run.observer.percents.end(), expected),
                  run.observer.percents.end())
            << expected;
    }
    EXPECT_TRUE(std::is_sorted(run.observer.percents.begin(), run.observer.percents.end()));
}

TEST_F(SetupServerTest, guarded_failures_show_their_step_and_stop_the_run) {
    struct Case {
        const char* name;
        std::function<void(FakeHosts&)> arrange;
        const char* message;
        bool server_env_written;
        bool docker_called;
    } cases[] = {
        {"server left from an earlier run",
         [](FakeHosts&) { std::filesystem::create_directories("server/old"); },
         "Failed to clone base repository", false, false},
        {"admin portal left while server is absent",
         [](FakeHosts&) { std::filesystem::create_directories("admin-portal/old"); },
         "Failed to set up admin portal", true, false},
        {"docker fails", [](FakeHosts& h) { h.docker_exits_with(1); },
         "Failed to pull Docker images", true, true},
        {"docker killed by a signal", [](FakeHosts& h) { h.docker_killed_by("TERM"); },
         "Failed to pull Docker images", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory run_directory;
        FakeHosts hosts;
        c.arrange(hosts);
        RecordingDialogs shown;
        TestRun().setup_server(sample_settings(), shown);
        EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"error", "Error", c.message}}));
        EXPECT_EQ(std::filesystem::exists("server/.env"), c.server_env_written);
        if (c.server_env_written) {
            EXPECT_EQ(read_file("server/.env"), sample_server_env + project_line());
        }
        EXPECT_EQ(!hosts.docker_calls().empty(), c.docker_called);
    }
}

// A clone runs in a process group of its own, which cannot read the terminal: git must not ask
// for a login there, whatever the program inherited.
TEST_F(SetupServerTest, a_clone_never_asks_on_the_terminal_and_reports_its_progress) {
    std::filesystem::create_directories("bin");
    testing::write_file(
        "bin/git",
        "#!/bin/sh\nprintf '%s|%s\\n' \"$GIT_TERMINAL_PROMPT\" \"$*\" >> git.log\nexit 128\n");
    std::filesystem::permissions("bin/git", std::filesystem::perms::owner_all);
    environment.set("PATH", std::filesystem::absolute("bin").string() + ":/usr/bin:/bin");
    environment.set("GIT_TERMINAL_PROMPT", "1");
    TestRun().setup_server(sample_settings(), dialogs);
    EXPECT_EQ(read_file("git.log"), "0|clone --progress https://github.com/Quorvane/server.git\n");
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to clone base repository"}}));
}

TEST_F(SetupServerTest, an_unwritable_working_directory_fails_at_the_first_clone) {
    FakeHosts hosts;
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_directory("writable");
    std::filesystem::permissions("writable", std::filesystem::perms::all);
    std::filesystem::create_directory("locked");
    std::filesystem::permissions("locked", std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    // Root writes anywhere, so the run happens in a child that has given up its rights.
    std::string outcome = testing::in_child_process([] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return std::string("cannot drop rights");
        }
        // The same clone where writing is allowed shows that only the directory's rights differ.
        bool control =
            run_command({{"git", "clone", "-q", std::string(repo_url)}, "writable"}).succeeded();
        if (!control || chdir("locked") != 0) return std::string("control clone failed");
        RecordingDialogs shown;
        TestRun run;
        run.setup_server(sample_settings(), shown);
        if (shown.shown.size() != 1) return std::string("no single dialog");
        // Said before git runs, whose own failure would say something else.
        return shown.shown[0].message + "\n" + run.observer.output;
    });
    // The folder by its path, as the Folder row shows it, though it is the working folder.
    EXPECT_EQ(outcome, "Failed to clone base repository\nThe folder " +
                           (std::filesystem::current_path() / "locked").string() +
                           " cannot take the deployment: Permission denied.\n");
}

TEST_F(SetupServerTest, a_shipped_env_link_is_not_followed) {
    std::filesystem::path target = scratch.path() / "outside";
    testing::write_file(target, "precious\n");
    FakeHosts hosts("link:" + target.string());
    TestRun().setup_server(sample_settings(), dialogs);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error",
                                         "Error writing .env file: [Errno 40] Too many levels of "
                                         "symbolic links: 'server/.env'"}}));
    EXPECT_EQ(read_file(target), "precious\n");
    EXPECT_FALSE(std::filesystem::exists("admin-portal"));
}

// The portal's file holds no secret: a shipped one keeps its mode, here one a hook gave it.
TEST_F(SetupServerTest,
       a_clone_that_ships_a_template_env_gets_a_private_one_and_the_portals_keeps_its_mode) {
    FakeHosts hosts("template", "template");
    hosts.after_clone("if [ \"${PWD##*/}\" = admin-portal ]; then chmod 0640 .env; fi");
    TestRun().setup_server(sample_settings(), dialogs);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Success");
    // its PORT= is the program's
    EXPECT_EQ(read_file("server/.env"), sample_server_env + project_line());
    EXPECT_EQ(file_mode("server/.env"), 0600u);
    // A line that sets no key of the portal's stays after the program's own.
    EXPECT_EQ(read_file("admin-portal/.env"), portal_env_text(sample_settings()) + "PORT=\n");
    EXPECT_EQ(file_mode("admin-portal/.env"), 0640u);
    EXPECT_EQ(read_file("server/.env.previous"), "PORT=\n");
    EXPECT_EQ(file_mode("server/.env.previous"), 0644u);
    EXPECT_EQ(file_mode("admin-portal/.env.previous"), 0640u);
}

TEST_F(SetupServerTest, only_a_regular_file_of_its_own_becomes_the_server_env) {
    std::filesystem::path outside = scratch.path() / "outside";
    testing::write_file(outside, "precious\n");
    std::filesystem::permissions(
        outside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    struct Case {
        const char* name;
        std::string in_server_clone;
        const char* description;
    } cases[] = {
        {"a FIFO nobody reads", "mkfifo .env", "Not a regular file: 'server/.env'"},
        {"a hard link to another file", "ln '" + outside.string() + "' .env",
         "Has other hard links: 'server/.env'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory run_directory;
        FakeHosts hosts;
        hosts.after_clone("if [ \"${PWD##*/}\" = server ]; then " + c.in_server_clone + "; fi");
        RecordingDialogs shown;
        TestRun().setup_server(sample_settings(), shown);
        EXPECT_EQ(
            shown.shown,
            (std::vector<ShownDialog>{
                {"error", "Error", std::string("Error writing .env file: ") + c.description}}));
        EXPECT_FALSE(std::filesystem::exists("admin-portal"));
    }
    EXPECT_EQ(read_file(outside), "precious\n");
    EXPECT_EQ(file_mode(outside), 0644u);
}

TEST_F(SetupServerTest, a_program_shipped_in_a_clone_never_stands_in_for_docker) {
    for (const char* entry : {"", "."}) {
        SCOPED_TRACE(std::string("PATH entry '") + entry + "'");
        ScratchDirectory run_directory;
        FakeHosts hosts("docker");
        hosts.remove_docker_from_path();
        hosts.append_to_path(entry);
        // One in the working directory too: found there, it would be started in the clone.
        testing::write_file("docker", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions("docker", std::filesystem::perms::owner_all);
        EXPECT_THROW(TestRun().setup_server(sample_settings(), dialogs), StartError);
        EXPECT_FALSE(hosts.shipped_docker_ran());
        EXPECT_TRUE(std::filesystem::exists("server/docker"));
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(SetupServerTest, a_value_the_encoding_lacks_is_a_server_file_failure) {
    FakeHosts hosts;
    environment.set("LC_ALL", "C");
    SetupSettings settings = sample_settings();
    settings.secret_key = "caf\xC3\xA9";
    TestRun().setup_server(settings, dialogs);
    EXPECT_EQ(
        dialogs.shown,
        (std::vector<ShownDialog>{{"error", "Error",
                                   "Error writing .env file: 'ANSI_X3.4-1968' codec can't encode "
                                   "character U+00E9 in position 24"}}));
}

// Only the program's own values go through the locale's encoding: a line kept from the old
// file is written back as the bytes it was, whatever they are.
TEST_F(SetupServerTest, a_kept_line_is_never_re_encoded) {
    FakeHosts hosts;
    environment.set("LC_ALL", "C");
    TestRun().setup_server(sample_settings(), dialogs);
    ASSERT_EQ(dialogs.shown.back().title, "Success");
    const std::string comment = "# Passwort f\xC3\xBCr SMTP\nNOTE=caf\xE9\n";
    testing::write_file("server/.env", read_file("server/.env") + comment);
    SetupSettings changed = sample_settings();
    changed.email_smtp_host = "smtp.example.org";
    RecordingDialogs second;
    TestRun().setup_server(changed, second);
    EXPECT_EQ(
        second.shown,
        (std::vector<ShownDialog>{{"info", "Success", "Server setup completed successfully!"}}));
    EXPECT_EQ(read_file("server/.env"), server_env_text(changed) + project_line() + comment);
}

TEST_F(SetupServerTest, unguarded_failures_leave_as_exceptions_without_a_dialog) {
    {
        SCOPED_TRACE("git missing");
        ScratchDirectory run_directory;
        FakeHosts hosts;
        hosts.remove_git_from_path();
        EXPECT_THROW(TestRun().setup_server(sample_settings(), dialogs), StartError);
    }
    {
        SCOPED_TRACE("admin portal file cannot be written");
        ScratchDirectory run_directory;
        FakeHosts hosts("", "directory");
        EXPECT_THROW(TestRun().setup_server(sample_settings(), dialogs), FileError);
        EXPECT_EQ(read_file("server/.env"), sample_server_env + project_line());
        EXPECT_TRUE(hosts.docker_calls().empty());
    }
    {
        SCOPED_TRACE("admin portal file is a FIFO");
        ScratchDirectory run_directory;
        FakeHosts hosts;
        hosts.after_clone("if [ \"${PWD##*/}\" = admin-portal ]; then mkfifo .env; fi");
        EXPECT_THROW(TestRun().setup_server(sample_settings(), dialogs), FileError);
        EXPECT_TRUE(hosts.docker_calls().empty());
    }
    {
        SCOPED_TRACE("docker missing");
        ScratchDirectory run_directory;
        FakeHosts hosts;
        hosts.remove_docker_from_path();
        EXPECT_THROW(TestRun().setup_server(sample_settings(), dialogs), StartError);
        EXPECT_TRUE(std::filesystem::exists("admin-portal/.env"));
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(up_progress, pulls_fill_the_first_half_and_containers_started_and_healthy_the_second) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::optional<int> percent;
    } cases[] = {
        {"nothing yet", {" Network server_default  Creating\n"}, std::nullopt},
        {"a pull half done", {" aaaaaaaaaaaa Downloading [=====>    ]  5MB/10MB\n"}, 12},
        {"created, no image to pull", {" Container server-api-1  Created\n"}, 50},
        {"one of two started",
         {" Container server-api-1  Created\n Container server-db-1  Created\n",
          " Container server-api-1  Started\n"},
         62},
        {"both started, one healthy",
         {" Container server-api-1  Started\n Container server-db-1  Started\n",
          " Container server-api-1  Waiting\n Container server-api-1  Healthy\n"},
         87},
        {"already running", {" Container server-api-1  Running\n"}, 75},
        {"healthy", {" Container server-api-1  Started\n Container server-api-1  Healthy\n"}, 100},
        {"a line cut across reads", {" Container server-api-1  Star", "ted\n"}, 75},
        {"never backwards",
         {" Container server-api-1  Started\n", " Container server-db-1  Created\n"},
         75},
        {"after a pull, the containers",
         {" aaaaaaaaaaaa Pull complete \n", " Container server-api-1  Created\n"},
         50},
        {"lines it does not know",
         {" Container\n Container  Started\n container x Started\n api Pulled\n"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpProgress progress;
        for (const std::string& read : c.reads) progress.feed(read);
        EXPECT_EQ(progress.percent(), c.percent);
    }
}

// Each deployment is a compose project of its own, named after its folder, unless its file names
// one or its containers already run under the name compose gave them.
TEST_F(SetupServerTest, the_server_env_names_the_compose_project_once) {
    const std::filesystem::path folder = scratch.path() / "My Site";
    std::filesystem::create_directories(folder);
    const std::string own_name =
        "COMPOSE_PROJECT_NAME=" + deployment::project_name_for(folder.string()) + "\n";
    SetupSettings settings = sample_settings();
    settings.folder = folder.string();
    struct Case {
        const char* name;
        std::string old_text;                        // "" for no file
        std::optional<std::string> running_project;  // nullopt: not known
        std::string written_after_the_programs_lines;
    } cases[] = {
        {"not known whether containers run", "PORT=1\nNOTE=kept\n", std::nullopt, "NOTE=kept\n"},
        {"a new file", "", "", own_name},
        {"a file without a name", "PORT=1\nNOTE=kept\n", "", own_name + "NOTE=kept\n"},
        {"containers running under compose's name", "PORT=1\n", "server",
         "COMPOSE_PROJECT_NAME=server\n"},
        {"a name compose would not take", "", "Not A Name", own_name},
        {"a name of its own, kept where it is",
         "NOTE=a\nexport COMPOSE_PROJECT_NAME = mine\nNOTE2=b\n", "server",
         "NOTE=a\nexport COMPOSE_PROJECT_NAME = mine\nNOTE2=b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder / "server");
        std::filesystem::remove_all(folder / "admin-portal");
        FakeHosts hosts(c.old_text.empty() ? "" : "template");
        if (!c.old_text.empty()) {
            hosts.after_clone("if [ \"${PWD##*/}\" = server ]; then printf '" + c.old_text +
                              "' > .env; fi");
        }
        settings.running_project = c.running_project;
        RecordingDialogs shown;
        TestRun().setup_server(settings, shown);
        ASSERT_EQ(shown.shown.size(), 1u);
        EXPECT_EQ(shown.shown[0].title, "Success");
        const std::string written = read_file(folder / "server" / ".env");
        EXPECT_EQ(written, server_env_text(settings) + c.written_after_the_programs_lines);
        // Written once: the next press changes nothing.
        std::filesystem::remove(folder / "server" / ".env.previous");
        TestRun().setup_server(settings, shown);
        EXPECT_EQ(read_file(folder / "server" / ".env"), written);
        EXPECT_FALSE(std::filesystem::exists(folder / "server" / ".env.previous"));
    }
}

// A deployment whose compose commands the stand-in docker answers with the scripts given.
class ServerRunTest : public SetupServerTest {
  protected:
    ServerRunTest() {
        std::filesystem::create_directories("server");
        std::ofstream("server/compose.yaml") << "services: {}\n";
        std::ofstream("server/.env") << "PORT=1221\n";
    }

    std::string call(const std::string& arguments) const {
        return std::filesystem::canonical("server").string() + "|compose " + arguments + "\n";
    }

    FakeHosts hosts;
    TestRun run;
};

TEST_F(ServerRunTest, a_start_waits_in_the_server_folder_and_the_bar_follows_the_containers) {
    hosts.docker_compose_runs("up",
                              "printf ' Container server-api-1  Created\\n'; sleep 0.1\n"
                              "printf ' Container server-api-1  Started\\n'; sleep 0.1\n"
                              "printf ' Container server-api-1  Healthy\\n'");
    start_server("", dialogs, run.runner, run.observer);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"info", "Success", "The server is running."}}));
    EXPECT_EQ(run.observer.steps, std::vector<std::string>{"Starting the server"});
    EXPECT_EQ(run.observer.ending, "Done");
    EXPECT_EQ(run.observer.percents, (std::vector<int>{50, 75, 100}));
    EXPECT_EQ(run.observer.commands_started, 1);
    EXPECT_EQ(run.observer.commands_ended, 1);
    EXPECT_NE(run.observer.output.find("server-api-1  Healthy"), std::string::npos);
    EXPECT_EQ(hosts.docker_calls(), call("up --detach --wait --wait-timeout 300"));
}

// The logs of what is neither healthy nor running without a health check, each after its own
// heading; ps's output is not the pane's.
TEST_F(ServerRunTest, a_failed_start_shows_the_last_logs_of_each_service_that_is_not_fine) {
    hosts.docker_compose_runs("up", "echo 'container server-worker-1 exited (3)'; exit 1");
    hosts.docker_compose_runs(
        "ps",
        "echo '{\"Service\":\"worker\",\"State\":\"exited\",\"ExitCode\":3}'\n"
        "echo '{\"Service\":\"api\",\"State\":\"running\",\"Health\":\"healthy\"}'\n"
        "echo '{\"Service\":\"db\",\"State\":\"running\",\"Health\":\"\"}'\n"
        "echo '{\"Service\":\"cache\",\"State\":\"running\",\"Health\":\"unhealthy\"}'\n");
    hosts.docker_compose_runs("logs", "shift 6; printf '%s log line\\n' \"$1\"");
    start_server("", dialogs, run.runner, run.observer);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to start the server"}}));
    EXPECT_EQ(run.observer.ending, "Failed to start the server");
    EXPECT_EQ(run.observer.output,
              "container server-worker-1 exited (3)\n"
              "Last lines of cache:\ncache log line\n"
              "Last lines of worker:\nworker log line\n");
    EXPECT_EQ(hosts.docker_calls(), call("up --detach --wait --wait-timeout 300") +
                                        call("ps --all --format json") +
                                        call("logs --no-color --tail 20 -- cache") +
                                        call("logs --no-color --tail 20 -- worker"));
}

// compose would recreate the other folder's containers from this folder's compose file.
TEST_F(ServerRunTest, a_start_in_a_project_shared_with_another_folder_runs_nothing) {
    start_server("", dialogs, run.runner, run.observer, SharedProject{"server", "/srv/b"});
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error",
                                         "Another deployment uses this server's compose project "
                                         "name."}}));
    EXPECT_EQ(run.observer.ending, "Another deployment uses this server's compose project name.");
    EXPECT_NE(run.observer.output.find("\"server\" also holds the containers of /srv/b"),
              std::string::npos)
        << run.observer.output;
    EXPECT_EQ(hosts.docker_calls(), "");
}

TEST_F(ServerRunTest, a_docker_that_cannot_be_started_fails_the_start_and_the_stop) {
    hosts.remove_docker_from_path();
    struct Case {
        const char* name;
        std::function<void(Dialogs&, TestRun&)> run;
        const char* failure;
    } cases[] = {
        {"start", [](Dialogs& shown, TestRun& r) { start_server("", shown, r.runner, r.observer); },
         "Failed to start the server"},
        {"stop", [](Dialogs& shown, TestRun& r) { stop_server("", shown, r.runner, r.observer); },
         "Failed to stop the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDialogs shown;
        TestRun failing;
        EXPECT_NO_THROW(c.run(shown, failing));
        EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"error", "Error", c.failure}}));
        EXPECT_EQ(failing.observer.ending, c.failure);
        EXPECT_EQ(failing.observer.output, "docker was not found on PATH.\n");
        EXPECT_EQ(failing.observer.commands_started, failing.observer.commands_ended);
    }
}

TEST_F(ServerRunTest, a_stopped_start_or_stop_leaves_the_containers_as_they_are) {
    struct Case {
        const char* subcommand;
        void (*run)(const std::string&, Dialogs&, process::CommandRunner&, RunObserver&);
        const char* message;
    } cases[] = {
        {"up",
         [](const std::string& folder, Dialogs& dialogs, process::CommandRunner& runner,
            RunObserver& observer) { start_server(folder, dialogs, runner, observer); },
         "Starting the server was stopped."},
        {"stop", stop_server, "Stopping the server was stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subcommand);
        hosts.docker_compose_runs(c.subcommand, "exec sleep 30");
        RecordingDialogs shown;
        TestRun stopped;
        stopped.stop_once([&] { return !hosts.docker_calls().empty(); });
        c.run("", shown, stopped.runner, stopped.observer);
        EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"warning", "Stopped", c.message}}));
        EXPECT_EQ(stopped.observer.ending, c.message);
    }
}

TEST_F(ServerRunTest, a_stop_ends_with_done_and_no_dialog_or_with_its_error) {
    stop_server("", dialogs, run.runner, run.observer);
    EXPECT_EQ(dialogs.shown, std::vector<ShownDialog>{});
    EXPECT_EQ(run.observer.steps, std::vector<std::string>{"Stopping the server"});
    EXPECT_EQ(run.observer.ending, "Done");
    EXPECT_EQ(hosts.docker_calls(), call("stop"));

    hosts.docker_exits_with(1);
    TestRun failing;
    stop_server("", dialogs, failing.runner, failing.observer);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to stop the server"}}));
    EXPECT_EQ(failing.observer.ending, "Failed to stop the server");
}

}  // namespace
}  // namespace server_setup::provision
