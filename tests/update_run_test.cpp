// Update Server against real clones of local stand-in remotes, its docker the stand-in, whose
// "engine" is a folder: a file per image name holding its id, and the ids it has at all.
#include "provision/update_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "deployment/clone_update.hpp"
#include "provision/deployment_version.hpp"
#include "support/fake_hosts.hpp"
#include "support/recording_dialogs.hpp"
#include "support/recording_observer.hpp"
#include "support/scratch.hpp"

namespace server_setup::provision {
namespace {

using testing::EnvironmentOverride;
using testing::FakeHosts;
using testing::read_file;
using testing::RecordingDialogs;
using testing::ScratchDirectory;
using testing::ShownDialog;
using testing::TestRun;

const std::string old_api = "sha256:0a0a";
const std::string new_api = "sha256:1b1b";
const std::string database = "sha256:2c2c";
// The two Stopped messages differ by how far the run got. This one belongs to a stop before the
// server was restarted, so nothing had to be started again. The next one belongs to a stop from
// `docker compose up` onwards, where the undo starts the version before.
const std::string back =
    "Updating the server was stopped; the deployment is back at the version it had.";
const std::string back_running_before =
    "Updating the server was stopped; the server runs the version it ran before.";

// Works on a clone and on a remote's own folder alike, since git gets the path through -C. It uses
// a TestRun of its own, so its command and output do not show up in the observer of the run a test
// is checking.
std::string head_of(const std::string& clone) {
    std::string head;
    TestRun run;
    process::CommandEvents events{.output = [&](std::string_view bytes) { head.append(bytes); }};
    run.runner.run({{"git", "-C", clone, "rev-parse", "HEAD"}}, events);
    // git ends the hash with a newline, which is cut off here. Without a newline find gives npos
    // and substr keeps the whole text.
    return head.substr(0, head.find('\n'));
}

// Public: the cases' tables arrange it.
class UpdateServerTest : public ::testing::Test {
  public:
    // Builds a deployment that is up to date: both clones at their remotes' tips, an engine
    // holding both images, and an empty registry. A test makes an update find something new by
    // pushing a commit or calling registry_holds before update().
    UpdateServerTest() {
        environment.set("LC_ALL", "C.UTF-8");
        for (const char* url : {"https://github.com/Quorvane/server.git",
                                "https://github.com/Quorvane/admin-portal.git"}) {
            TestRun clone;
            clone.runner.run({{"git", "clone", "-q", url}});
        }
        // The update must neither be refused because of this file nor change it; the first test
        // reads it again afterwards. The temporary stream is closed at the end of the statement,
        // so the text is on disk before the next step.
        std::ofstream("server/.env") << "PORT=1221\n";
        // The folders have to exist before engine_holds and registry_holds are called, because an
        // ofstream does not create directories and would fail without a word.
        std::filesystem::create_directories(engine / "names");
        std::filesystem::create_directories(registry);
        engine_holds("api:1", old_api);
        engine_holds("mongo:7", database);
        // api:1 is listed twice, as when two services share an image. The expected `image inspect`
        // call in the first test has it once, so the program has to drop the repeat.
        hosts.docker_compose_runs("config", "echo api:1; echo mongo:7; echo api:1");
        engine_answers();
        pull_runs("");
    }

    // `docker image inspect` and `docker image tag` answer from the engine's folder, after the
    // shell commands `before`.
    void engine_answers(const std::string& before = "") {
        // `names` is a folder with one file per image name, holding the id the name points to.
        // `ids` is one file with a line for each id the engine knows. Both paths are pasted into
        // the script below within single quotes.
        const std::string names = (engine / "names").string(), ids = (engine / "ids").string();
        // The script relies on where the words stand. In `image inspect --format {{.Id}} -- api:1
        // mongo:7` the shift by 5 leaves the two names; a name without a file makes the exit
        // status 1, yet the ids that were found are still printed. In `image tag -- ID NAME` the
        // id is $4 and the name $5. grep -qx wants the id as a whole line of `ids`, and an unknown
        // id exits before the name's file is written, so the name keeps its old id.
        hosts.docker_runs(
            "image",
            before +
                "case \"$2\" in\n"
                "inspect) shift 5; status=0\n"
                "    for name; do cat '" +
                names +
                "'/\"$name\" 2>/dev/null ||"
                " { echo \"Error: No such image: $name\" >&2; status=1; }; done\n"
                "    exit $status ;;\n"
                "tag) grep -qx \"$4\" '" +
                ids +
                "' ||"
                " { echo \"Error response from daemon: No such image: $4\" >&2; exit 1; }\n"
                "    echo \"$4\" > '" +
                names +
                "'/\"$5\" ;;\n"
                "esac");
    }

    // The name's file is overwritten, while the id is added to those known already. An image that
    // a tag has moved away from therefore stays in the engine, which is what lets an undo tag it
    // back. An id listed twice does no harm, as one matching line is enough for grep.
    void engine_holds(const std::string& name, const std::string& id) {
        std::ofstream(engine / "names" / name) << id << "\n";
        std::ofstream(engine / "ids", std::ios::app) << id << "\n";
    }
    // What a pull brings: `name` moves onto `id`.
    void registry_holds(const std::string& name, const std::string& id) {
        // This writes to the registry's folder alone; the engine learns of it when the pull script
        // copies the file. The file stays there for the later cases of a loop, whose pulls copy it
        // again.
        std::ofstream(registry / name) << id << "\n";
    }
    // The pull takes what the registry holds into the engine, then runs `then`.
    void pull_runs(const std::string& then) {
        // The copying comes before `then`, so "exit 1" stands for a pull that fails after it has
        // moved images, and "exec sleep 30" for one that is cut after it has. The undo then has
        // something real to put back. Ids are appended, so the old ones stay known.
        hosts.docker_compose_runs("pull", "for f in '" + registry.string() +
                                              "'/*; do [ -e \"$f\" ] || continue; cp \"$f\" '" +
                                              (engine / "names").string() + "'/; cat \"$f\" >> '" +
                                              (engine / "ids").string() + "'; done\n" + then);
    }
    // Tells where a tag points now, which is how tests see whether a pull moved it or an undo
    // moved it back.
    std::string id_of(const std::string& name) {
        std::string id = read_file(engine / "names" / name);
        return id.substr(0, id.find('\n'));
    }
    // `docker compose up` fails the first time, and then as `again` says.
    void up_fails_then(const std::string& again) {
        // Every `up` is a new shell, so the count is kept in a file: a line is added per call, and
        // `wc -l` gives 1 on the first. The file outlives a case, so a loop has to remove "ups"
        // before it arranges the next one, or no start would count as the first.
        const std::string count = (scratch.path() / "ups").string();
        hosts.docker_compose_runs("up",
                                  "echo up >> '" + count +
                                      "'\n"
                                      "if [ \"$(wc -l < '" +
                                      count +
                                      "')\" -eq 1 ]; then "
                                      "echo 'container server-api-1 is unhealthy'; exit 1; fi\n" +
                                      again);
    }

    // `docker compose up` runs `first` the first time, and then succeeds.
    void up_runs_first(const std::string& first) {
        // Counts as up_fails_then does. With "exit 1" or "exec sleep 30" as `first`, the script
        // does not get to its final `exit 0` on the first call; a command that returns would let
        // that call succeed too.
        const std::string count = (scratch.path() / "ups").string();
        hosts.docker_compose_runs("up", "echo up >> '" + count + "'\nif [ \"$(wc -l < '" + count +
                                            "')\" -eq 1 ]; then " + first + "; fi\nexit 0");
    }

    // The deployment's containers as ps lists them, running, with their ids and project.
    void containers_run(const std::string& api_id = "c0ffee01",
                        const std::string& db_id = "c0ffee02") {
        // One JSON object per line, as `docker compose ps --format json` prints them. mongodb has
        // no Health, like a service without a health check. The default api id is the one the
        // events in the watching test carry, and "site" is the project that the events filter must
        // name.
        hosts.docker_compose_runs(
            "ps", "echo '{\"ID\":\"" + api_id +
                      "\",\"Service\":\"api\",\"Project\":\"site\",\"State\":\"running\","
                      "\"Health\":\"healthy\"}'\n"
                      "echo '{\"ID\":\"" +
                      db_id +
                      "\",\"Service\":\"mongodb\",\"Project\":\"site\",\"State\":\"running\"}'");
    }

    // The compose file is listed from the start, beside git; nothing else of docker ran.
    void expect_nothing_of_docker_but_the_listing() {
        // Each recorded call is one line, so one different docker command is enough to fail this.
        // An empty record passes: it is not required that the listing ran. getline takes the
        // newline off, and it is put back because call() ends with one.
        std::istringstream calls(hosts.docker_calls());
        for (std::string line; std::getline(calls, line);) {
            EXPECT_EQ(line + "\n", call("compose config --images"));
        }
    }

    // Loops pass a fresh run and fresh dialogs for each case, because both collect what they are
    // given. `ending` is the fixture's and is shared by the updates of a test, so each has to
    // leave its undo_at_exit empty for the next.
    void update(TestRun& run, RecordingDialogs& shown) {
        update_server("", shown, run.runner, run.observer, ending);
    }

    std::string call(const std::string& arguments) const {
        // A recorded call reads "folder|arguments", with the folder docker was started in.
        // canonical resolves symbolic links, so the paths agree when the scratch folder is reached
        // through one; it throws if server/ does not exist.
        return std::filesystem::canonical("server").string() + "|" + arguments + "\n";
    }
    // The engine's own commands run where the program runs.
    std::string engine_call(const std::string& arguments) const {
        // Kept apart from call() because the folder in front differs: compose runs inside server/,
        // `docker image` in the program's own working directory.
        return std::filesystem::canonical(".").string() + "|" + arguments + "\n";
    }

    EnvironmentOverride environment;
    // The order of the members matters. `engine` and `registry` below are initialised from
    // scratch.path(), so scratch has to be declared before them. Members are destroyed in reverse,
    // so the runs end before the scratch folder goes and the environment is restored last.
    ScratchDirectory scratch;
    FakeHosts hosts;
    std::filesystem::path engine = scratch.path() / "engine";
    std::filesystem::path registry = scratch.path() / "registry";
    // Shared between the test and update_server. The run leaves in undo_at_exit what a program
    // ending early would have to call, and a test sets close_requested to act as a closed window.
    RunEnding ending;
    RecordingDialogs dialogs;
    TestRun run;
};

// The full successful path, with news from both clones and from the registry at once. The other
// tests vary one part of it and rely on the order of calls being pinned here.
TEST_F(UpdateServerTest, an_update_fast_forwards_both_clones_pulls_and_restarts_the_server) {
    hosts.push_commit("server", "Wait for the database", {{"compose.yaml", "services: {}\n"}});
    hosts.push_commit("server", "Log in JSON");
    hosts.push_commit("admin-portal", "New login page");
    registry_holds("api:1", new_api);
    // Read from the remote after the pushes, so this is the commit the clone must arrive at. The
    // clone's own head has to be read before the update moves it, for the "old..new" line checked
    // further down.
    const std::string new_server_head = head_of(hosts.remote("server").string());
    const std::string old_server_head = head_of("server");
    update(run, dialogs);
    EXPECT_EQ(
        dialogs.shown,
        (std::vector<ShownDialog>{{"info", "Success", "The server is updated and running."}}));
    // Four steps carry a number and agree with step_count. The watching afterwards is announced
    // without one, so it does not change the "of 4" in the messages about failures.
    EXPECT_EQ(
        run.observer.steps,
        (std::vector<std::string>{"1 Fetching changes", "2 Updating the clones", "3 Pulling images",
                                  "4 Restarting the server", "Watching the new version"}));
    EXPECT_EQ(run.observer.step_count, 4);
    EXPECT_EQ(run.observer.ending, "Done");
    EXPECT_EQ(head_of("server"), new_server_head);
    EXPECT_EQ(head_of("admin-portal"), head_of(hosts.remote("admin-portal").string()));
    EXPECT_EQ(read_file("server/.env"), "PORT=1221\n");
    // Both ends of the range are the first seven characters of the hashes. The number counts
    // commits, with "commits" here for two and "commit" for admin-portal's one.
    EXPECT_NE(run.observer.output.find("server: 2 new commits (" + old_server_head.substr(0, 7) +
                                       ".." + new_server_head.substr(0, 7) + ")\n"),
              std::string::npos)
        << run.observer.output;
    // The subjects come newest first: "Log in JSON" was pushed after "Wait for the database".
    EXPECT_NE(run.observer.output.find("  Log in JSON\n  Wait for the database\n"),
              std::string::npos);
    EXPECT_NE(run.observer.output.find("admin-portal: 1 new commit ("), std::string::npos);
    EXPECT_NE(run.observer.output.find("  New login page\n"), std::string::npos);
    // Up to the pull in their order, the listing again once the clones moved, the running
    // containers (none here) and the tags' ids; the question after the pull runs beside the
    // start, and the containers are listed again to be watched.
    const std::string before_the_start =
        call("compose config --images") + call("compose config --images") +
        call("compose ps --format json") +
        engine_call("image inspect --format {{.Id}} -- api:1 mongo:7") + call("compose pull");
    const std::string calls = hosts.docker_calls();
    // Up to the pull each command waits for the one before, so the order can be compared exactly.
    // If fewer calls were recorded, substr gives a shorter text and the comparison fails with both
    // shown.
    EXPECT_EQ(calls.substr(0, before_the_start.size()), before_the_start);
    std::vector<std::string> rest;
    // substr throws when its start lies past the end. The min keeps a run that recorded too little
    // as a plain failed expectation instead of an exception.
    std::istringstream after(calls.substr(std::min(calls.size(), before_the_start.size())));
    for (std::string line; std::getline(after, line);) rest.push_back(line + "\n");
    // The question about the ids and the start run side by side, so either may be recorded first;
    // sorting makes the comparison independent of that. The compose calls sort ahead of the
    // engine's because their folder goes on with "/server", and "/" comes before the "|" that
    // follows the program's folder.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        call("compose ps --format json"),
                        call("compose up --detach --wait --wait-timeout 300"),
                        engine_call("image inspect --format {{.Id}} -- api:1 mongo:7"),
                    }));
    // Progress may stand still but not go backwards, and it has to finish at 100.
    EXPECT_TRUE(std::is_sorted(run.observer.percents.begin(), run.observer.percents.end()));
    EXPECT_EQ(run.observer.percents.back(), 100);
    EXPECT_EQ(run.observer.commands_started, run.observer.commands_ended);
    // After a success nothing may be left to undo. Were this still set, ending the program later
    // would take a good update back.
    EXPECT_FALSE(ending.undo_at_exit);
}

// Up to date only when neither clone had a commit and no image moved; up runs in every case.
TEST_F(UpdateServerTest, an_update_with_nothing_new_says_it_was_already_up_to_date) {
    // The cases run one after another on the same deployment, and each starts from what the one
    // before left. After "an image moved" the engine holds new_api, so the registry's api:1,
    // copied again by the later pulls, no longer counts as a change.
    struct Case {
        const char* name;
        std::function<void(UpdateServerTest&)> arrange;
        const char* message;
    } cases[] = {
        {"nothing new", [](UpdateServerTest&) {},
         "The server was already up to date; it is running."},
        {"an image moved", [](UpdateServerTest& t) { t.registry_holds("api:1", new_api); },
         "The server is updated and running."},
        {"an image new",
         [](UpdateServerTest& t) {
             // cache:2 had no id before the pull and has one after it, which counts as moved. It
             // stays listed for the last case, where its id is known before and after, so the
             // commit alone decides the message there.
             t.hosts.docker_compose_runs("config", "echo api:1; echo mongo:7; echo cache:2");
             t.registry_holds("cache:2", "sha256:3d3d");
         },
         "The server is updated and running."},
        {"a commit", [](UpdateServerTest& t) { t.hosts.push_commit("admin-portal", "New"); },
         "The server is updated and running."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"info", "Success", c.message}}));
    }
    // One start per case, the one with nothing new included: an update also brings up a server
    // that was down.
    EXPECT_EQ(hosts.docker_compose_calls("up"), 4);
}

// Refused before either clone moves, also the one that could have been fast-forwarded; nothing
// of docker runs.
TEST_F(UpdateServerTest, a_clone_that_cannot_be_updated_leaves_both_as_they_were) {
    // Both remotes get a commit, so server/ could be fast-forwarded in every case. That its head
    // stays put shows that both clones are checked before either is moved.
    hosts.push_commit("server", "New");
    hosts.push_commit("admin-portal", "New");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    } cases[] = {
        {"a file changed", [] { std::ofstream("admin-portal/README") << "mine\n"; },
         "admin-portal/ has changes of its own (README); commit or move them away, then update "
         "again.\n"},
        {"detached",
         [] {
             // --detach stays on the same commit and leaves the branch, so there is no upstream to
             // follow although no file and no commit differs.
             TestRun git;
             git.runner.run({{"git", "-C", "admin-portal", "checkout", "-q", "--detach"}});
         },
         "admin-portal/ is not on a branch that follows origin.\n"},
        {"a commit of its own",
         [] {
             // The clone was set one commit back, so a commit made here leaves it beside origin's
             // newest one and no fast-forward is possible. --allow-empty keeps the files
             // unchanged, so the refusal comes from the commit and not from a changed file. The
             // identity is given by -c so that git can commit without a configured user.
             TestRun git;
             git.runner.run(
                 {{"git", "-C", "admin-portal", "-c", "user.name=o", "-c",
                   "user.email=o@example.invalid", "commit", "-q", "--allow-empty", "-m", "Mine"}});
         },
         "admin-portal/ has commits that origin does not have; it cannot be fast-forwarded.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clone per case, so that a changed file, a detached head or an extra commit does
        // not reach the next one.
        std::filesystem::remove_all("admin-portal");
        TestRun clone;
        clone.runner.run({{"git", "clone", "-q", "https://github.com/Quorvane/admin-portal.git"}});
        TestRun back_one;
        // The fresh clone already has the newest commit; going back by one gives the update
        // something to fast-forward to. This has to come before arrange(), since a hard reset
        // would throw away the change to README.
        back_one.runner.run({{"git", "-C", "admin-portal", "reset", "-q", "--hard", "HEAD~1"}});
        c.arrange();
        // Taken after arrange(), which moves admin-portal's head in the case with a commit of its
        // own.
        const std::string server = head_of("server"), portal = head_of("admin-portal");
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        EXPECT_EQ(shown.shown,
                  (std::vector<ShownDialog>{{"error", "Error", "Failed to update the clones"}}));
        // The fetch has gone through by then, so the run is refused at step 2. The fetch alone
        // moves neither branch.
        EXPECT_EQ(updating.observer.ending, "Failed at step 2 of 4: Updating the clones");
        EXPECT_NE(updating.observer.output.find(c.line), std::string::npos)
            << updating.observer.output;
        EXPECT_EQ(head_of("server"), server);
        EXPECT_EQ(head_of("admin-portal"), portal);
    }
    // The record covers all three updates, so one check after the loop is enough.
    expect_nothing_of_docker_but_the_listing();
}

TEST_F(UpdateServerTest, a_clone_that_is_missing_or_another_repositorys_is_never_fetched) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    } cases[] = {
        {"missing", [] { std::filesystem::remove_all("admin-portal"); },
         "admin-portal/ is not a clone of https://github.com/Quorvane/admin-portal.git; run the "
         "setup first.\n"},
        {"another repository's",
         [] {
             // The folder exists and is a proper clone, so only its remote's address tells it from
             // the right one. The case before has removed the folder already; remove_all accepts a
             // path that does not exist.
             std::filesystem::remove_all("admin-portal");
             TestRun clone;
             clone.runner.run({{"git", "clone", "-q", "https://github.com/Quorvane/server.git",
                                "admin-portal"}});
         },
         "admin-portal/ is not a clone of https://github.com/Quorvane/admin-portal.git; run the "
         "setup first.\n"},
    };
    // Nothing is to be run ahead of git here. The tests that read git_calls() set this before
    // their update.
    hosts.git_first_runs("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        EXPECT_EQ(shown.shown,
                  (std::vector<ShownDialog>{{"error", "Error", "Failed to update the clones"}}));
        EXPECT_NE(updating.observer.output.find(c.line), std::string::npos)
            << updating.observer.output;
        // The calls add up over the cases, so this also looks back at the earlier one. arrange()
        // may clone, which is recorded under another word than "fetch".
        EXPECT_EQ(hosts.git_calls().find("fetch"), std::string::npos) << hosts.git_calls();
    }
    expect_nothing_of_docker_but_the_listing();
}

TEST_F(UpdateServerTest, a_fetch_that_fails_changes_nothing) {
    // server/ has something new to take, so an update that moved one clone before both were
    // fetched would be noticed by its head.
    hosts.push_commit("server", "New");
    // With the folder moved away, git finds no repository where admin-portal's origin should be,
    // and that fetch fails as it would for a remote that cannot be reached.
    std::filesystem::rename(hosts.remote("admin-portal"), scratch.path() / "gone.git");
    const std::string server = head_of("server");
    update(run, dialogs);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to fetch changes"}}));
    EXPECT_EQ(run.observer.ending, "Failed at step 1 of 4: Fetching changes");
    EXPECT_NE(run.observer.output.find("Fetching admin-portal/ from origin\n"), std::string::npos);
    EXPECT_EQ(head_of("server"), server);
    expect_nothing_of_docker_but_the_listing();
}

// The clones back at their commits, each image name that the pull moved on its old id; nothing
// is started.
TEST_F(UpdateServerTest, a_failed_pull_puts_the_clones_and_the_images_back) {
    // The first case fails after the pull script has moved api:1 onto new_api, so its tag really
    // has to be put back. The second fails on the compose file.
    struct Case {
        const char* name;
        std::function<void(UpdateServerTest&)> arrange;
        std::string in_pane;
    } cases[] = {
        {"the pull fails half way",
         [](UpdateServerTest& t) { t.pull_runs("echo 'mongo Error: manifest unknown'; exit 1"); },
         "mongo Error: manifest unknown\n"},
        {"compose rejects the new file",
         [](UpdateServerTest& t) {
             // This answers both listings, the early one beside git and the one after the clones
             // have moved. The run still gets as far as step 3, so a failure of the early listing
             // does not end the update.
             t.hosts.docker_compose_runs("config",
                                         "echo 'services.api.image must be a string' >&2; exit 15");
         },
         "services.api.image must be a string\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        hosts.push_commit("server", "New");
        // Needed for the first case's pull to move something: without a file in the registry,
        // api:1 would keep old_api and the check of its id would prove nothing.
        registry_holds("api:1", new_api);
        const std::string server = head_of("server");
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        EXPECT_EQ(shown.shown,
                  (std::vector<ShownDialog>{{"error", "Error",
                                             "Failed to pull images; the deployment is back at "
                                             "the version it had."}}));
        EXPECT_EQ(updating.observer.ending, "Failed at step 3 of 4: Pulling images");
        // server/ had been fast-forwarded in step 2, so an equal head here is the work of the
        // undo, and the line "server/ is back at" says so in the pane.
        EXPECT_EQ(head_of("server"), server);
        EXPECT_EQ(id_of("api:1"), old_api);
        EXPECT_EQ(id_of("mongo:7"), database);
        EXPECT_NE(updating.observer.output.find(c.in_pane), std::string::npos)
            << updating.observer.output;
        EXPECT_NE(updating.observer.output.find("server/ is back at " + server.substr(0, 7) + "."),
                  std::string::npos);
        EXPECT_EQ(updating.observer.steps.back(), "Undoing the update");
        EXPECT_FALSE(ending.undo_at_exit);
    }
    // Checked over both cases. The containers were not touched before the failure, so putting
    // clones and tags back is enough and no start is needed.
    EXPECT_EQ(hosts.docker_compose_calls("up"), 0);
}

// After the last log lines of what did not come up, the version before is put back and started;
// an image whose old id is gone stays as the pull left it, and the dialog says what came of it.
TEST_F(UpdateServerTest, a_failed_restart_undoes_the_update_and_starts_the_version_before) {
    // An unhealthy api is what makes the program ask for api's log lines. No ID is given here, as
    // the undo in this test goes by the ids of the tags.
    hosts.docker_compose_runs(
        "ps", "echo '{\"Service\":\"api\",\"State\":\"running\",\"Health\":\"unhealthy\"}'");
    hosts.docker_compose_runs("logs", "echo 'api: no database'");
    // The cases cross two questions: could the old image be put back, and did the second start
    // succeed. A start that fails gives the same message either way. A start that succeeds is
    // called the version before only if everything was put back; otherwise the dialog says that it
    // was not wholly.
    struct Case {
        const char* name;
        bool old_id_gone;
        const char* again;
        const char* message;
    } cases[] = {
        {"the version before comes up", false, "exit 0",
         "The new version did not come up; the server runs the version it ran before."},
        {"neither comes up", false, "exit 1",
         "The new version did not come up, and neither did the version before: see the lines "
         "above."},
        {"an old id gone, the start fails", true, "exit 1",
         "The new version did not come up, and neither did the version before: see the lines "
         "above."},
        {"an old id gone, the start succeeds", true, "exit 0",
         "The new version did not come up, and the version before could not be put back wholly: "
         "see the lines above."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the count of `up` again, so that the first start of this case fails and the
        // second does what `again` says.
        std::filesystem::remove(scratch.path() / "ups");
        up_fails_then(c.again);
        hosts.push_commit("server", "Break the health check");
        registry_holds("api:1", new_api);
        const std::string server = head_of("server");
        // The new id is appended by the copying first, then the old one is filtered out, so `image
        // tag` finds no such line and fails as for a pruned image. grep writes to another file
        // because redirecting into `ids` itself would empty it before it was read.
        if (c.old_id_gone) {
            // Pruned by the time of the undo: the pull's copy leaves only the new id known.
            pull_runs("grep -vx '" + old_api + "' '" + (engine / "ids").string() +
                      "' > ids.tmp; mv ids.tmp '" + (engine / "ids").string() + "'");
        }
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"error", "Error", c.message}}));
        EXPECT_EQ(updating.observer.ending, "Failed at step 4 of 4: Restarting the server");
        EXPECT_EQ(head_of("server"), server);
        // Where the old id is gone the tag cannot go back and keeps pointing at the pulled image,
        // although server/ is back at its commit.
        EXPECT_EQ(id_of("api:1"), c.old_id_gone ? new_api : old_api);
        const std::string& pane = updating.observer.output;
        const size_t logs = pane.find("Last lines of api:\napi: no database\n");
        const size_t undone = pane.find("server/ is back at ");
        EXPECT_NE(logs, std::string::npos) << pane;
        // The logs have to be read while the failed containers are still there, before the undo
        // starts the version before in their place.
        EXPECT_LT(logs, undone) << pane;
        if (c.old_id_gone) {
            EXPECT_NE(pane.find("api:1 could not be put back on " + old_api +
                                "; it stays as the pull left it.\n"),
                      std::string::npos)
                << pane;
        }
        EXPECT_EQ(updating.observer.steps.back(), "Undoing the update");
        // One line for the start that failed and one for the version before. There is no third
        // try, even when the second fails.
        EXPECT_EQ(read_file(scratch.path() / "ups"), "up\nup\n");
        // The version before is started without the containers of services it does not name,
        // and nothing cuts that start.
        EXPECT_NE(hosts.docker_calls().find(
                      call("compose up --detach --wait --wait-timeout 300 --remove-orphans")),
                  std::string::npos);
        // The start of the version before is the one command that Stop may not end. The first
        // start and the pull can be cut, because the undo comes after them.
        EXPECT_EQ(updating.observer.unstoppable_commands, 1);
        // Puts the engine back for the next case. The plain pull script replaces the one that
        // prunes, and `ids` is removed because engine_holds only adds to it. engine_holds then
        // also sets api:1 back where the tag had stayed on new_api.
        pull_runs("");
        std::filesystem::remove(engine / "ids");
        engine_holds("api:1", old_api);
        engine_holds("mongo:7", database);
    }
}

// One moment at which Stop is pressed. `arrange` makes a command hang, `started` tells from the
// recorded calls that it has been reached, and the rest is what must come of it.
struct StopCase {
    const char* name;
    std::function<void(UpdateServerTest&)> arrange;
    std::function<bool(UpdateServerTest&)> started;
    std::string message;
    long ups;  // in all
};

// Named in gtest's messages by its name, not its bytes.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StoppedUpdateTest : public UpdateServerTest,
                          public ::testing::WithParamInterface<StopCase> {};

// What the run changed is put back when Stop ends its command; before step 2 there is nothing
// to put back, and nothing more starts.
TEST_P(StoppedUpdateTest, a_stop_puts_the_deployment_back_and_starts_nothing_more) {
    // The hanging command is set up before the update begins, while the commit and the image
    // pushed next give the run something to change and so to put back.
    GetParam().arrange(*this);
    hosts.push_commit("server", "New");
    registry_holds("api:1", new_api);
    const std::string server = head_of("server");
    // Registered before update(), which does not return until the run is over. The condition is
    // looked at while the run goes on, and Stop is pressed once when it holds.
    run.stop_once([this] { return GetParam().started(*this); });
    update(run, dialogs);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"warning", "Stopped", GetParam().message}}));
    EXPECT_EQ(run.observer.ending, GetParam().message);
    EXPECT_EQ(head_of("server"), server);
    // In the cases from the pull onwards the script had moved api:1 before the stop, so this shows
    // that the tag was put back. In the earlier ones it had not moved.
    EXPECT_EQ(id_of("api:1"), old_api);
    // No start when the stop came before step 4. From there on it is 2: the one that was cut or
    // had finished, and the one of the version before.
    EXPECT_EQ(hosts.docker_compose_calls("up"), GetParam().ups);
    EXPECT_FALSE(ending.undo_at_exit);
}

// Each command hangs for 30 seconds, far longer than the run needs to notice it, so the stop comes
// while that command runs. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Update, StoppedUpdateTest,
    ::testing::Values(
        StopCase{"during_the_fetch",
                 [](UpdateServerTest& t) {
                     // Other git commands fall through the case to the real git. exec puts sleep
                     // in the shell's place, so ending the command ends the sleep itself.
                     t.hosts.git_first_runs("case \"$*\" in *fetch*) exec sleep 30;; esac");
                 },
                 [](UpdateServerTest& t) {
                     return t.hosts.git_calls().find("fetch") != std::string::npos;
                 },
                 "Updating the server was stopped.", 0},
        StopCase{"during_a_fast_forward",
                 [](UpdateServerTest& t) {
                     // The blank in the pattern has to be escaped, since the shell's `case` would
                     // otherwise read two words and report an error.
                     t.hosts.git_first_runs("case \"$*\" in *merge\\ --ff-only*) sleep 30;; esac");
                 },
                 [](UpdateServerTest& t) {
                     return t.hosts.git_calls().find("merge --ff-only") != std::string::npos;
                 },
                 back, 0},
        StopCase{"during_the_pull", [](UpdateServerTest& t) { t.pull_runs("exec sleep 30"); },
                 [](UpdateServerTest& t) { return t.hosts.docker_compose_calls("pull") > 0; }, back,
                 0},
        // Compose may have recreated containers by then: the version before is started.
        StopCase{"during_the_start", [](UpdateServerTest& t) { t.up_runs_first("exec sleep 30"); },
                 [](UpdateServerTest& t) { return t.hosts.docker_compose_calls("up") > 0; },
                 back_running_before, 2},
        StopCase{"while_the_new_version_is_watched",
                 [](UpdateServerTest& t) {
                     // Without containers listed there would be nothing to watch: the first test
                     // lists none, and no `events` call is recorded there.
                     t.containers_run();
                     t.hosts.docker_runs("events", "exec sleep 30");
                 },
                 [](UpdateServerTest& t) {
                     // The "|" in front ties the word to the start of docker's arguments, so the
                     // word inside another command's arguments would not count.
                     return t.hosts.docker_calls().find("|events ") != std::string::npos;
                 },
                 back_running_before, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A close that comes while nothing that Stop could end runs (docker asked for the images' ids,
// ps after a failed start, git putting the clone back) is a stop all the same: the update is
// undone. Before the start nothing more starts; after a failed start the version before is
// started all the same, since the failed one may have left the server down, and the dialog says
// how the start ended.
TEST_F(UpdateServerTest, a_close_between_commands_undoes_the_update) {
    const std::string before_runs =
        "The new version did not come up; the server runs the version it ran before.";
    // `pulls` and `ups` are what this case alone adds. The order matters, as the record of calls
    // is kept across cases: `reached` looks for words that no earlier case has put there.
    struct Case {
        const char* name;
        std::function<void(UpdateServerTest&)> slow_down;
        std::function<bool(UpdateServerTest&)> reached;
        long pulls, ups;
        std::vector<ShownDialog> shown;
    } cases[] = {
        {"asking the ids of the images",
         [](UpdateServerTest& t) { t.engine_answers("[ \"$2\" = inspect ] && sleep 1\n"); },
         [](UpdateServerTest& t) {
             return t.hosts.docker_calls().find("image inspect") != std::string::npos;
         },
         0,
         0,
         {{"warning", "Stopped", back}}},
        {"reading the state after a failed start",
         [](UpdateServerTest& t) { t.hosts.docker_compose_runs("ps", "sleep 1"); },
         [](UpdateServerTest& t) {
             // --all marks the question asked after a failed start; the listings of the running
             // containers before the pull and before the watching go without it.
             return t.hosts.docker_calls().find("compose ps --all") != std::string::npos;
         },
         1,
         2,
         {{"error", "Error", before_runs}}},
        // Last: the slow git stays on PATH.
        {"putting the clones back after a failed start",
         [](UpdateServerTest& t) {
             // Takes away the slow answer of the case before, so that here the reset is the slow
             // part.
             t.hosts.docker_compose_runs("ps", "");
             t.hosts.git_first_runs("case \"$*\" in *reset*) sleep 1;; esac");
         },
         [](UpdateServerTest& t) { return t.hosts.git_calls().find("reset") != std::string::npos; },
         1,
         2,
         {{"error", "Error", before_runs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls are counted since the test began, so the numbers before this case are kept and
        // subtracted below.
        const long pulls = hosts.docker_compose_calls("pull");
        const long ups = hosts.docker_compose_calls("up");
        std::filesystem::remove(scratch.path() / "ups");
        // The first start fails and the next succeeds, so the last two cases reach their undo and
        // end with the server running. The first case is closed before it gets that far.
        up_runs_first("exit 1");
        hosts.push_commit("server", "New");
        registry_holds("api:1", new_api);
        // The listing and the engine answer without delay again. slow_down has to come after
        // these, since it replaces one of the same answers.
        hosts.docker_compose_runs("config", "echo api:1; echo mongo:7");
        engine_answers();
        c.slow_down(*this);
        const std::string server = head_of("server");
        // A new one per case: close_requested left set by one case would close the next at once.
        RunEnding closing;
        TestRun updating;
        std::unique_ptr<process::EventLoop::Watch> check;
        // Looks every 20 ms and sets itself up again until the moment is reached. The commands are
        // slowed by a second, so there are many looks while one still runs.
        std::function<void()> close_once_reached = [&] {
            if (c.reached(*this)) {
                // Only the flag is set and the runner is not told to stop, so the running command
                // finishes normally. The run has to look at the flag by itself before it goes on.
                closing.close_requested = true;
            } else {
                check = updating.loop.after(std::chrono::milliseconds(20), close_once_reached);
            }
        };
        check = updating.loop.after(std::chrono::milliseconds(20), close_once_reached);
        RecordingDialogs shown;
        update_server("", shown, updating.runner, updating.observer, closing);
        EXPECT_EQ(shown.shown, c.shown);
        EXPECT_EQ(head_of("server"), server);
        EXPECT_EQ(id_of("api:1"), old_api);
        // A pull count of 0 in the first case shows that the close was noticed right after the ids
        // were asked. In the others the pull and the failed start had already happened.
        EXPECT_EQ(hosts.docker_compose_calls("pull") - pulls, c.pulls);
        EXPECT_EQ(hosts.docker_compose_calls("up") - ups, c.ups);
    }
}

// As when a signal ends the program during the pull: the command is ended, then what the run
// left for the program's end puts the clones and the images back, outside the event loop.
TEST_F(UpdateServerTest, what_is_left_for_the_programs_end_puts_back_what_the_run_changed) {
    hosts.push_commit("server", "New");
    registry_holds("api:1", new_api);
    pull_runs("exec sleep 30");
    const std::string server = head_of("server");
    // Filled in while the run is still going on. After update() returns, the run's own undo may
    // have put the same things back, and the two could not be told apart.
    std::string head_after_exit_undo, api_after_exit_undo;
    std::unique_ptr<process::EventLoop::Watch> check;
    std::function<void()> end_once_pulling = [&] {
        // Both are needed: the recorded call shows that the pull was reached, and busy() that it
        // has not ended yet.
        if (hosts.docker_compose_calls("pull") == 0 || !run.runner.busy()) {
            check = run.loop.after(std::chrono::milliseconds(50), end_once_pulling);
            return;
        }
        // Waits until the command is gone, so that the pull is no longer writing while the tags
        // are put back.
        run.runner.stop_and_wait();
        ASSERT_TRUE(ending.undo_at_exit);
        // std::exchange empties undo_at_exit before the function is called, so the undo taken from
        // it cannot be started from there a second time.
        std::exchange(ending.undo_at_exit, nullptr)();
        head_after_exit_undo = head_of("server");
        api_after_exit_undo = id_of("api:1");
    };
    check = run.loop.after(std::chrono::milliseconds(50), end_once_pulling);
    update(run, dialogs);
    EXPECT_EQ(head_after_exit_undo, server);
    EXPECT_EQ(api_after_exit_undo, old_api);
}

// The images put back are those the containers ran, whatever the tags said before the pull: a
// tag another folder's pull moved goes back onto the image this deployment ran.
TEST_F(UpdateServerTest, the_undo_tags_each_name_back_onto_the_image_its_containers_ran) {
    // A third id, so that a tag put back by what it said before the pull can be told from one put
    // back by what the containers ran.
    const std::string moved_elsewhere = "sha256:9f9f";
    struct Case {
        // The second case gives three containers on two images: a0 and a2 ran old_api, a1 ran the
        // other. The id with more containers, 2 of 3, is noted, and the pane says that they
        // disagreed.
        const char* name;
        std::vector<std::string> api_containers_ran;
        std::string said;
    } cases[] = {
        {"one image", {old_api}, ""},
        {"two images, most on one",
         {old_api, moved_elsewhere, old_api},
         "The containers of api:1 ran 2 images; the one 2 of the 3 ran, " + old_api +
             ", is noted.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ps, inspect;
        // Each container gets a line in both answers: its id a0, a1 and so on in ps, and its
        // image's name and id, separated by a blank, as the inspect format below asks for them.
        for (size_t i = 0; i < c.api_containers_ran.size(); ++i) {
            const std::string id = "a" + std::to_string(i);
            ps += "echo '{\"ID\":\"" + id +
                  "\",\"Service\":\"api\",\"Project\":\"site\",\"State\":\"running\"}'\n";
            inspect += "echo 'api:1 " + c.api_containers_ran[i] + "'\n";
        }
        hosts.docker_compose_runs("ps", ps);
        hosts.docker_runs("inspect", inspect);
        // The constructor's old_api stays among the known ids, since engine_holds adds to them, so
        // the undo can tag it although no name points to it at this moment.
        engine_holds("api:1", moved_elsewhere);  // the tag moved
        registry_holds("api:1", new_api);
        std::filesystem::remove(scratch.path() / "ups");
        up_fails_then("exit 0");
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        EXPECT_EQ(shown.shown,
                  (std::vector<ShownDialog>{{"error", "Error",
                                             "The new version did not come up; the server runs "
                                             "the version it ran before."}}));
        // It started on moved_elsewhere and the pull took it to new_api, so only the containers'
        // answer can have led to old_api.
        EXPECT_EQ(id_of("api:1"), old_api);
        EXPECT_EQ(id_of("mongo:7"), database);  // no container of it: its tag's id
        if (!c.said.empty()) {
            EXPECT_NE(updating.observer.output.find(c.said), std::string::npos)
                << updating.observer.output;
        }
        EXPECT_NE(hosts.docker_calls().find("|inspect --format {{.Config.Image}} {{.Image}} -- a0"),
                  std::string::npos);
    }
}

// After its start the new version is watched: a service that exits or turns unhealthy in that
// time, or a watch that cannot be had, is a failed start, undone with the service's last lines.
TEST_F(UpdateServerTest, a_new_version_that_does_not_stay_up_is_undone) {
    containers_run();
    // Repeats its own arguments, so the pane shows with which options and for which service the
    // lines were asked.
    hosts.docker_compose_runs("logs", "echo \"logs of $*\"");
    // One line as `docker events --format {{json .}}` gives it. `more` goes inside Attributes
    // after the service's name, so it has to begin with a comma. The id is that of the api
    // container listed above.
    auto event = [](const std::string& action, const std::string& more) {
        return "echo '{\"Type\":\"container\",\"Action\":\"" + action +
               "\",\"Actor\":{\"ID\":\"c0ffee01\",\"Attributes\":{"
               "\"com.docker.compose.service\":\"api\"" +
               more + "}}}'\n";
    };
    // The start itself succeeds in all four cases; what the events say decides. In "exits" the die
    // event follows a healthy one and its exitCode gives the "(5)" in the pane, so having been
    // healthy once is not enough.
    struct Case {
        const char* name;
        std::string events;
        std::string in_pane;  // "" for a success
    } cases[] = {
        {"healthy all the while", event("health_status: healthy", ""), ""},
        {"exits", event("health_status: healthy", "") + event("die", ",\"exitCode\":\"5\""),
         "api exited (5) within 10 s of its start.\nLast lines of api:\nlogs of compose logs "
         "--no-color --tail 20 -- api\n"},
        {"turns unhealthy", event("health_status: unhealthy", ""),
         "api turned unhealthy within 10 s of its start.\nLast lines of api:\n"},
        {"cannot be watched", "echo 'Error response from daemon: no' >&2; exit 1",
         "Error response from daemon: no\nThe new version's containers could not be watched.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same answer would be given after the undo, and still the dialog says that the
        // version before runs. Its start is thus not judged by these events.
        hosts.docker_runs("events", c.events);
        hosts.push_commit("server", "New");
        const std::string server = head_of("server");
        RecordingDialogs shown;
        TestRun updating;
        update(updating, shown);
        const std::string& pane = updating.observer.output;
        if (c.in_pane.empty()) {
            EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{
                                       {"info", "Success", "The server is updated and running."}}));
            // A success keeps the new commit, and `continue` passes over the checks of an undo
            // below.
            EXPECT_NE(head_of("server"), server);
            continue;
        }
        EXPECT_EQ(shown.shown,
                  (std::vector<ShownDialog>{{"error", "Error",
                                             "The new version did not come up; the server runs "
                                             "the version it ran before."}}));
        EXPECT_NE(pane.find(c.in_pane), std::string::npos) << pane;
        EXPECT_EQ(head_of("server"), server);
        EXPECT_EQ(updating.observer.ending, "Failed at step 4 of 4: Restarting the server");
    }
    const std::string calls = hosts.docker_calls();
    // The first watch is looked at. Its --since holds a time that differs from run to run, so the
    // filters after it are searched for within the line instead of comparing the whole call.
    const size_t watch = calls.find("|events --since ");
    // Has to end the test here, because substr below would throw on npos.
    ASSERT_NE(watch, std::string::npos) << calls;
    const std::string line = calls.substr(watch, calls.find('\n', watch) - watch);
    EXPECT_NE(line.find(" --format {{json .}} --filter type=container --filter "
                        "label=com.docker.compose.project=site --filter event=die --filter "
                        "event=health_status"),
              std::string::npos)
        << line;
}

// The start of the version before is not cut by a close or by what a signal does (Stop's end of
// the command, then what is left for the program's end): both wait for it, and the close's
// dialog and the signal's line on standard error say how it ended.
TEST_F(UpdateServerTest, a_close_or_a_signal_during_the_start_of_the_version_before_waits) {
    // Written by the second start as its last act, after a second's sleep. Its text is therefore
    // proof that this start ran to its end.
    const std::string finished = (scratch.path() / "finished").string();
    const std::string came_up =
        "The new version did not come up; the server runs the version it ran before.";
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "a signal" : "a close");
        std::filesystem::remove(scratch.path() / "ups");
        std::filesystem::remove(finished);
        up_fails_then("sleep 1; echo finished > '" + finished + "'");
        hosts.push_commit("server", "New");
        const std::string server = head_of("server");
        const long ups = hosts.docker_compose_calls("up");
        RunEnding closing;
        TestRun updating;
        std::string said_at_exit;
        std::unique_ptr<process::EventLoop::Watch> check;
        std::function<void()> once_restarting = [&] {
            // Two more calls than before this case: the first is the start that fails, the second
            // that of the version before. busy() makes sure that the second is still running.
            if (hosts.docker_compose_calls("up") < ups + 2 || !updating.runner.busy()) {
                check = updating.loop.after(std::chrono::milliseconds(20), once_restarting);
                return;
            }
            if (!by_signal) {
                // A close sets the flag and asks the runner to stop. The stop must not reach this
                // command, and the run goes on to its dialog.
                closing.close_requested = true;
                updating.runner.stop();
                return;
            }
            // The order a signal's handling keeps: the running command is dealt with first, then
            // what undo_at_exit holds is called. It must still be set at this point, though the
            // undo is well under way.
            updating.runner.stop_and_wait();
            ASSERT_TRUE(closing.undo_at_exit);
            ::testing::internal::CaptureStderr();
            // Standard error is caught around this call alone, so the text compared below holds
            // just what the undo at the end said.
            std::exchange(closing.undo_at_exit, nullptr)();
            said_at_exit = ::testing::internal::GetCapturedStderr();
        };
        check = updating.loop.after(std::chrono::milliseconds(20), once_restarting);
        RecordingDialogs shown;
        update_server("", shown, updating.runner, updating.observer, closing);
        EXPECT_EQ(read_file(finished), "finished\n");
        EXPECT_EQ(head_of("server"), server);
        if (by_signal) {
            EXPECT_EQ(said_at_exit, "server_setup: " + came_up + "\n");
        } else {
            EXPECT_EQ(shown.shown, (std::vector<ShownDialog>{{"error", "Error", came_up}}));
        }
        // Neither the close nor the signal leads to another start of the version before.
        EXPECT_EQ(hosts.docker_compose_calls("up"), ups + 2);
    }
}

// What the program asks (git's rev-parse and status, compose's ps and its listing of the images,
// the images' ids) is its own: only what the pane shows is copied to standard error.
TEST_F(UpdateServerTest, standard_error_gets_the_shown_commands_output_and_no_questions) {
    containers_run();
    // The answers hold words that can be found again: were this question copied, old_api would
    // appear in the file searched below.
    hosts.docker_runs("inspect", "echo 'api:1 " + old_api + "'");
    pull_runs("echo 'api Pulled'");
    hosts.push_commit("server", "New");
    const std::filesystem::path copy = scratch.path() / "stderr";
    const int copied_to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(copied_to, -1);
    {
        // A runner of its own, since it is given the file to write the copy to. The block ends its
        // life before the file is read.
        ui::TclEventLoop loop;
        process::CommandRunner runner(loop, copied_to);
        testing::RecordingObserver observer;
        update_server("", dialogs, runner, observer, ending);
    }  // the copy is written out when its runner goes
    ::close(copied_to);
    const std::string copied = read_file(copy);
    EXPECT_NE(copied.find("api Pulled\n"), std::string::npos) << copied;
    EXPECT_NE(copied.find("From file://"), std::string::npos) << copied;  // the fetch's own
    // One piece from each kind of answer: a key of ps's JSON, two neighbouring lines of the
    // listing, an image's id and the full hash from rev-parse. The fetch prints shortened hashes,
    // so the full one cannot come from there.
    for (const std::string& question :
         std::vector<std::string>{"\"Service\"", "api:1\nmongo:7", old_api, head_of("server")}) {
        EXPECT_EQ(copied.find(question), std::string::npos) << question << " in " << copied;
    }
}

TEST_F(UpdateServerTest, an_update_in_a_project_shared_with_another_folder_runs_nothing) {
    hosts.git_first_runs("");
    // The last argument says who shares the project, and its presence alone turns the update away
    // before its first command: neither git nor the listing of the images has run.
    update_server("", dialogs, run.runner, run.observer, ending, SharedProject{"server", "/srv/b"});
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error",
                                         "Another deployment uses this server's compose project "
                                         "name."}}));
    EXPECT_EQ(hosts.git_calls(), "");
    EXPECT_EQ(hosts.docker_calls(), "");
}

// The second clone's fast-forward fails once the first has moved: the first goes back too, and
// nothing of docker runs but the listing.
TEST_F(UpdateServerTest, a_fast_forward_that_fails_puts_back_the_clone_that_moved) {
    hosts.push_commit("server", "New");
    hosts.push_commit("admin-portal", "New");
    // The pattern wants the clone's name ahead of the merge, so server/ is fast-forwarded by the
    // real git and just admin-portal's merge fails.
    hosts.git_first_runs("case \"$*\" in *admin-portal*merge\\ --ff-only*) exit 1;; esac");
    const std::string server = head_of("server"), portal = head_of("admin-portal");
    update(run, dialogs);
    EXPECT_EQ(dialogs.shown,
              (std::vector<ShownDialog>{{"error", "Error", "Failed to update the clones"}}));
    EXPECT_EQ(head_of("server"), server);
    EXPECT_EQ(head_of("admin-portal"), portal);
    EXPECT_NE(run.observer.output.find("server/ is back at " + server.substr(0, 7) + "."),
              std::string::npos)
        << run.observer.output;
    // The failed merge left admin-portal/ at its commit, so there is nothing to put back and the
    // pane must not claim it.
    EXPECT_EQ(run.observer.output.find("admin-portal/ is back at"), std::string::npos);
    EXPECT_FALSE(ending.undo_at_exit);
    expect_nothing_of_docker_but_the_listing();
}

// Where the engine lacks an image, each is asked on its own, after "--"; its "No such image" is
// no id.
TEST(note_image_ids, asks_each_on_its_own_where_the_engine_lacks_one) {
    std::vector<std::vector<std::string>> asked;
    // Plays the engine and keeps what it was asked. `docker image inspect --format {{.Id}} --` is
    // six words, so one name makes seven and more than seven means several names at once.
    QuietRun engine = [&](const process::Command& command) {
        asked.push_back(command.args);
        // The joint question fails but still prints the one id it found. That output cannot be
        // matched to the names, so it must be dropped and the names asked singly.
        if (command.args.size() > 7) return QuietOutcome{false, "sha256:a\n"};  // all at once
        if (command.args.back() == "api:1") return QuietOutcome{true, "sha256:a\n"};
        // Here the output is an error text, which must become nullopt and not be taken for an id.
        return QuietOutcome{false, "Error: No such image: cache:2\n"};
    };
    EXPECT_EQ(note_image_ids({"api:1", "cache:2"}, engine),
              (std::vector<ImageId>{{"api:1", "sha256:a"}, {"cache:2", std::nullopt}}));
    const std::vector<std::string> inspect{"docker",   "image",   "inspect",
                                           "--format", "{{.Id}}", "--"};
    auto with = [&](std::vector<std::string> names) {
        std::vector<std::string> args = inspect;
        args.insert(args.end(), names.begin(), names.end());
        return args;
    };
    // First the joint question, then one per name in the order given. The single questions are
    // needed only because the first one failed.
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{with({"api:1", "cache:2"}),
                                                            with({"api:1"}), with({"cache:2"})}));
}

// The undo with what the engine says of each noted image: a name the pull moved goes back onto
// its id, a name the engine did not have stays, an id that is gone is said and the rest goes on.
TEST(put_back, tags_each_noted_image_back_and_goes_on_past_one_that_is_gone) {
    // Hashes of a single repeated letter make the short form easy to read: forty times "a" is said
    // as "aaaaaaa". The images cover the three kinds: an id the engine has, no id noted, and an id
    // that is gone.
    DeploymentVersion noted{
        .clones = {{"server", "server/", std::string(40, 'a')},
                   {"admin-portal", "admin-portal/", std::string(40, 'b')}},
        .images = {{"api:1", "sha256:old"}, {"cache:2", std::nullopt}, {"mongo:7", "sha256:gone"}},
    };
    std::vector<std::string> commands;
    QuietRun engine = [&](const process::Command& command) {
        std::string words;
        for (size_t i = 0; i < command.args.size(); ++i) {
            // "-c" and the setting after it are both left out: this step passes the flag, and the
            // loop's own passes the value. The lists below thus do not depend on which settings
            // git is given.
            if (command.args[i] == "-c")
                ++i;  // git's settings
            else
                words += (words.empty() ? "" : " ") + command.args[i];
        }
        commands.push_back(words);
        if (words.find("sha256:gone") != std::string::npos) {
            return QuietOutcome{false, "Error response from daemon: No such image: sha256:gone\n"};
        }
        // An empty answer to rev-parse is not the noted commit, so both clones count as moved and
        // are reset.
        return QuietOutcome{true, ""};
    };
    std::vector<std::string> said;
    // False because one image could not be put back, though the rest was done.
    EXPECT_FALSE(put_back(noted, engine, [&](std::string_view line) { said.emplace_back(line); }));
    // The clones come first, then the images in their noted order. cache:2 has no command, since
    // without a noted id there is nothing to tag it onto.
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "git -C server rev-parse --verify HEAD^{commit}",
                            "git -C server reset --keep " + std::string(40, 'a'),
                            "git -C admin-portal rev-parse --verify HEAD^{commit}",
                            "git -C admin-portal reset --keep " + std::string(40, 'b'),
                            "docker image tag -- sha256:old api:1",
                            "docker image tag -- sha256:gone mongo:7",
                        }));
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "server/ is back at aaaaaaa.",
                  "admin-portal/ is back at bbbbbbb.",
                  "Error response from daemon: No such image: sha256:gone",
                  "mongo:7 could not be put back on sha256:gone; it stays as the pull left it.",
              }));
    // A clone that git could not reset is not counted as back.
    QuietRun reset_fails = [&](const process::Command& command) {
        // Fails just the reset in server/; other commands go on to `engine`. The folder is the
        // third word, after "git" and "-C".
        if (std::find(command.args.begin(), command.args.end(), "reset") != command.args.end() &&
            command.args[2] == "server") {
            return QuietOutcome{false, "error: Entry 'compose.yaml' not uptodate.\n"};
        }
        return engine(command);
    };
    said.clear();
    EXPECT_FALSE(put_back({.clones = {noted.clones[0]}, .images = {}}, reset_fails,
                          [&](std::string_view line) { said.emplace_back(line); }));
    // git's own error comes first, then the full hash, where a success says the short one.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "error: Entry 'compose.yaml' not uptodate.",
                        "server/ could not be put back at " + std::string(40, 'a') + ".",
                    }));

    // A clone at its commit already is not reset, and not said to be back.
    noted.images.pop_back();
    // With the image that was gone taken off the list, what is left can be put back. cache:2 is
    // still there without an id and must not count as a failure.
    commands.clear();
    said.clear();
    // Gives the noted commit for admin-portal with git's newline behind it, which must not make it
    // look different. It answers this itself instead of passing it on, so the question is missing
    // from `commands` below.
    QuietRun admin_portal_unmoved = [&](const process::Command& command) {
        if (command.args.back() == "HEAD^{commit}" && command.args[2] == "admin-portal") {
            return QuietOutcome{true, std::string(40, 'b') + "\n"};
        }
        return engine(command);
    };
    EXPECT_TRUE(put_back(noted, admin_portal_unmoved,
                         [&](std::string_view line) { said.emplace_back(line); }));
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "git -C server rev-parse --verify HEAD^{commit}",
                            "git -C server reset --keep " + std::string(40, 'a'),
                            "docker image tag -- sha256:old api:1",
                        }));
    EXPECT_EQ(said, (std::vector<std::string>{"server/ is back at aaaaaaa."}));
}

TEST(images_changed, when_an_id_differs_or_a_name_is_in_one_list_only) {
    // mongo:7 has no id, as for an image the engine did not have. Two such entries count as equal,
    // which the case "the same" shows.
    const std::vector<ImageId> before{{"api:1", "sha256:a"}, {"mongo:7", std::nullopt}};
    struct Case {
        const char* name;
        std::vector<ImageId> now;
        bool changed;
    } cases[] = {
        {"the same", before, false},
        {"an id moved", {{"api:1", "sha256:b"}, {"mongo:7", std::nullopt}}, true},
        {"one pulled for the first time", {{"api:1", "sha256:a"}, {"mongo:7", "sha256:m"}}, true},
        {"a name more",
         {{"api:1", "sha256:a"}, {"mongo:7", std::nullopt}, {"x:1", "sha256:x"}},
         true},
        {"another name", {{"api:1", "sha256:a"}, {"redis:7", std::nullopt}}, true},
    };
    // The cases cover one difference at a time: another id, an id where there was none, a third
    // name, and a list of equal length with redis:7 in place of mongo:7. The last shows that names
    // are compared too, since both of those have no id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(images_changed(before, c.now), c.changed);
    }
}

}  // namespace
}  // namespace server_setup::provision
