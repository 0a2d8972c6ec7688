#include "provision/server_status.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/fake_hosts.hpp"
#include "support/scratch.hpp"
#include "ui/tcl_event_loop.hpp"

namespace server_setup::provision {
namespace {

using namespace std::chrono_literals;
using testing::FakeHosts;
using testing::ScratchDirectory;

// A shell line that waits until ps has been called `count` times.
std::string after_ps_calls(int count) {
    return "until [ \"$(grep -c '|compose ps ' \"$FAKE_DOCKER_LOG\")\" -ge " +
           std::to_string(count) + " ]; do sleep 0.05; done\n";
}

// A folder holding a deployment, the stand-in docker on PATH, and a ServerStatus on Tcl's
// event loop that records what it reports.
class ServerStatusTest : public ::testing::Test {
  protected:
    ServerStatusTest() { make_deployment(scratch.path()); }

    static void make_deployment(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder / "server");
        std::ofstream(folder / "server" / "compose.yaml") << "services: {}\n";
        std::ofstream(folder / "server" / ".env") << "PORT=1221\n";
    }

    // Handles events until `done` holds or `limit` has passed; whether it holds.
    // The condition is looked at after each event, and every 20 ms: files change unannounced.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_ptr<process::EventLoop::Watch> tick;
        std::function<void()> again = [&] { tick = loop.after(20ms, again); };
        again();
        loop.run_until([&] { return done() || std::chrono::steady_clock::now() >= end; });
        return done();
    }
    // Handles events for that long.
    void wait_for(std::chrono::milliseconds span) {
        wait_until([] { return false; }, span);
    }

    std::string last_text() const { return reports.empty() ? "" : reports.back().text; }

    ScratchDirectory scratch;
    FakeHosts hosts;
    ui::TclEventLoop loop;
    std::vector<ServerReport> reports;
    std::optional<ServerStatus> status{std::in_place, loop,
                                       [this](const ServerReport& r) { reports.push_back(r); }};
    const std::string api_healthy =
        R"({"Service":"api","State":"running","Health":"healthy","ExitCode":0})";
};

TEST_F(ServerStatusTest, a_deployment_is_checked_then_read_and_watched_in_its_server_folder) {
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");
    status->follow(scratch.path().string());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (ServerReport{"Checking\u2026", true, false}));
    ASSERT_TRUE(wait_until([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports.back(),
              (ServerReport{.text = "api healthy", .deployment = true, .up = true, .read = true}));
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 1; }));
    // Both in server/; the two stand-ins start together and log in either order.
    const std::string server = std::filesystem::canonical(scratch.path() / "server").string();
    std::istringstream log(hosts.docker_calls());
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{server + "|compose events --json",
                                               server + "|compose ps --all --format json"}));
}

TEST_F(ServerStatusTest, a_folder_without_a_compose_file_and_an_env_has_no_deployment) {
    const std::string folder = (scratch.path() / "other").string();
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool deployment;
    } cases[] = {
        {"nothing", {}, false},
        {"only .env", {".env"}, false},
        {"only compose.yaml", {"compose.yaml"}, false},
        {"compose.yml", {".env", "compose.yml"}, true},
        {"docker-compose.yaml", {".env", "docker-compose.yaml"}, true},
        {"docker-compose.yml", {".env", "docker-compose.yml"}, true},
        {"compose.yaml a directory", {".env", "compose.yaml/"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "/server");
        for (const std::string& file : c.files) {
            if (file.ends_with('/')) {
                std::filesystem::create_directories(folder + "/server/" + file);
            } else {
                std::ofstream(folder + "/server/" + file) << "x\n";
            }
        }
        EXPECT_EQ(unread_report(folder).deployment, c.deployment);
        EXPECT_EQ(unread_report(folder).text,
                  c.deployment ? "Checking\u2026" : "No deployment in this folder.");
    }
    status->follow(folder);
    wait_for(300ms);
    EXPECT_EQ(hosts.docker_calls(), "");
}

TEST_F(ServerStatusTest, a_query_that_fails_says_why_in_dockers_first_line) {
    struct Case {
        const char* name;
        std::string script;
        std::string text;
    } cases[] = {
        {"no access to the socket",
         "echo 'permission denied while trying to connect to the Docker daemon socket at "
         "unix:///var/run/docker.sock: Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.24/"
         "containers/json\": dial unix /var/run/docker.sock: connect: permission denied' >&2\n"
         "echo 'a second line' >&2; exit 1",
         // The request its HTTP client names is no use to read in the row.
         "Docker did not answer: permission denied while trying to connect to the Docker daemon "
         "socket at unix:///var/run/docker.sock: dial unix /var/run/docker.sock: connect: "
         "permission denied"},
        {"a request with no method before it, and a quote that does not close",
         "echo 'error during connect: \"http://%2Fvar%2Frun%2Fdocker.sock/_ping\": EOF; "
         "\"http://x' >&2; exit 1",
         "Docker did not answer: error during connect: EOF; \"http://x"},
        {"silent", "exit 3", "Docker did not answer: exit status 3"},
        {"killed", "kill -s KILL $$", "Docker did not answer: signal 9"},
        {"blank lines first", "printf '\\n\\r\\nno such service\\n'; exit 1",
         "Docker did not answer: no such service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts.docker_compose_runs("ps", c.script);
        reports.clear();
        status.emplace(loop, [this](const ServerReport& r) { reports.push_back(r); });
        status->follow(scratch.path().string());
        ASSERT_TRUE(wait_until([&] { return reports.size() == 2; }));
        EXPECT_EQ(reports.back(), (ServerReport{c.text, true, false}));
    }
}

TEST_F(ServerStatusTest, without_docker_the_text_says_that_it_was_not_found) {
    hosts.remove_docker_from_path();
    status->follow(scratch.path().string());
    ASSERT_EQ(reports.size(), 2u);  // a start that fails answers at once
    EXPECT_EQ(reports.back(),
              (ServerReport{"Docker did not answer: docker was not found on PATH.", true, false}));
}

// The report says which project this folder's containers are in, for the next setup, and which
// other folder's containers share it, for Start Server.
TEST_F(ServerStatusTest, the_report_names_the_project_and_a_folder_that_shares_it) {
    const std::string server = std::filesystem::canonical(scratch.path() / "server").string();
    auto container = [](const std::string& service, const std::string& folder) {
        return R"({"Service":")" + service + R"(","State":"exited","ExitCode":0,)" +
               R"("Project":"server","Labels":"com.docker.compose.project=server,)" +
               R"(com.docker.compose.project.working_dir=)" + folder + R"("})";
    };
    hosts.docker_compose_runs("ps", "echo '" + container("api", server) + "'; echo '" +
                                        container("api", "/srv/other/server") + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports.back(),
              (ServerReport{.text = "api exited (0); the project name \"server\" is also used by "
                                    "/srv/other",
                            .deployment = true,
                            .read = true,
                            .project = "server",
                            .shared = SharedProject{"server", "/srv/other"}}));

    hosts.docker_compose_runs("ps", "echo '" + container("api", "/srv/other/server") + "'");
    status->read_again();
    ASSERT_TRUE(wait_until([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports.back().project, "") << "no container of this folder";
    EXPECT_EQ(reports.back().text,
              "Not running; the project name \"server\" is also used by /srv/other");
}

// Once a read names the project, the watch asks the engine for the events of its containers that
// change what ps says, and no others (compose's own carry each health check's exec_*); what
// came while the watch changed is read once more.
TEST_F(ServerStatusTest, once_the_project_is_known_only_its_state_changes_are_watched) {
    const std::string server = std::filesystem::canonical(scratch.path() / "server").string();
    hosts.docker_compose_runs(
        "ps", std::string("echo '") +
                  R"({"Service":"api","State":"running","Project":"site","Labels":)" +
                  R"("com.docker.compose.project.working_dir=)" + server + R"("})" + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");
    hosts.docker_runs(
        "events",
        after_ps_calls(2) + R"(echo '{"Type":"container","Action":"stop"}'; exec sleep 60)");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 3; }));
    wait_for(700ms);
    EXPECT_EQ(hosts.docker_compose_calls("ps"), 3);
    const std::string calls = hosts.docker_calls();
    EXPECT_NE(calls.find("|events --format {{json .}} --filter type=container --filter "
                         "label=com.docker.compose.project=site --filter event=create --filter "
                         "event=start --filter event=restart --filter event=die --filter "
                         "event=kill --filter event=stop --filter event=pause --filter "
                         "event=unpause --filter event=destroy --filter event=health_status\n"),
              std::string::npos)
        << calls;
    // compose's watch, let go at once, may be gone before it even began.
    EXPECT_LE(hosts.docker_compose_calls("events"), 1) << calls;
}

// A burst of changes in one write is one read, and the health checks' exec events are none.
TEST_F(ServerStatusTest, a_burst_of_events_is_one_read_and_health_checks_none) {
    const std::string exec = R"({"action":"exec_start: true","type":"container"})";
    const std::string stop = R"({"action":"stop","type":"container"})";
    // Each in one write: shell lines apart spread over more than a second on a loaded machine.
    std::string execs, stops;
    for (int i = 0; i < 20; ++i) execs += exec + "\n";
    for (int i = 0; i < 5; ++i) stops += stop + "\n";
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", after_ps_calls(1) + "printf '%s' '" + execs +
                                            "'; sleep 1; printf '%s' '" + stops +
                                            "'; exec sleep 60");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 2; }));
    wait_for(1500ms);
    EXPECT_EQ(hosts.docker_compose_calls("ps"), 2);
}

// A read asked for while one runs runs once, after it; the reads start at least 500 ms apart.
TEST_F(ServerStatusTest, reads_asked_for_meanwhile_are_one_read_after_the_one_in_progress) {
    const std::filesystem::path times = scratch.path() / "ps.times";
    hosts.docker_compose_runs(
        "ps", "date +%s%N >> '" + times.string() + "'; sleep 1; echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");
    status->follow(scratch.path().string());
    for (int i = 0; i < 5; ++i) status->read_again();
    ASSERT_TRUE(wait_until([&] { return reports.size() == 3; }));
    wait_for(1500ms);
    EXPECT_EQ(hosts.docker_compose_calls("ps"), 2);
    std::ifstream stamps(times);
    long long first = 0, second = 0;
    stamps >> first >> second;
    EXPECT_GE(second - first, 500'000'000) << "the second read began too soon";
}

// A ps that hangs holds up neither the window nor a new folder's read, and never a second
// read of its own; its answer is dropped with it.
TEST_F(ServerStatusTest, a_folder_chosen_while_a_read_hangs_drops_it_and_reads_the_new_one) {
    ScratchDirectory other;
    make_deployment(other.path());
    const std::filesystem::path first_folder = scratch.path();
    hosts.docker_compose_runs(
        "ps", "if [ \"$(pwd -P)\" = '" + std::filesystem::canonical(first_folder).string() +
                  "/server' ]; then sleep 60; fi; echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");
    status->follow(first_folder.string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 1; }));
    status->read_again();
    wait_for(800ms);
    EXPECT_EQ(hosts.docker_compose_calls("ps"), 1);
    EXPECT_EQ(last_text(), "Checking\u2026");
    status->follow(other.path().string());
    ASSERT_TRUE(wait_until([&] { return last_text() == "api healthy"; }));
    EXPECT_EQ(hosts.docker_compose_calls("ps"), 2);
    EXPECT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 2; }));
}

// A watch that ends is started again after 10 s, with a read for what happened meanwhile.
TEST_F(ServerStatusTest, a_watch_that_ends_is_started_again_after_10_s) {
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "echo 'Cannot connect to the Docker daemon' >&2; exit 1");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 1; }));
    wait_for(8s);
    EXPECT_EQ(hosts.docker_compose_calls("events"), 1);
    EXPECT_EQ(hosts.docker_compose_calls("ps"), 1);
    ASSERT_TRUE(wait_until(
        [&] {
            return hosts.docker_compose_calls("events") == 2 &&
                   hosts.docker_compose_calls("ps") == 2;
        },
        5s));
}

// The process group of a watch that ignores TERM goes after the grace; on a change of folder
// the program goes on meanwhile, on the end it waits.
TEST_F(ServerStatusTest, a_watch_that_ignores_term_is_killed_with_its_group_after_a_second) {
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs(
        "events",
        "trap '' TERM; sleep 60 & echo \"$$ $!\" > \"$FAKE_DOCKER_LOG.pids\"; "
        "wait; wait");
    auto watch_pids = [&] {
        std::ifstream pids(std::string(std::getenv("FAKE_DOCKER_LOG")) + ".pids");
        pid_t leader = 0, child = 0;
        pids >> leader >> child;
        return std::pair{leader, child};
    };
    // A zombie is gone too: only its new parent can reap it.
    auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) return false;
        return line.substr(line.rfind(')') + 2, 1) != "Z";
    };
    for (bool by_folder : {true, false}) {
        SCOPED_TRACE(by_folder ? "a new folder" : "the end");
        std::filesystem::remove(std::string(std::getenv("FAKE_DOCKER_LOG")) + ".pids");
        status->follow(scratch.path().string());
        ASSERT_TRUE(wait_until([&] { return watch_pids().second > 0; }));
        auto [leader, child] = watch_pids();
        if (by_folder) {
            status->follow((scratch.path() / "nothing").string());
            wait_for(500ms);
            EXPECT_TRUE(alive(child)) << "killed before its grace";
            ASSERT_TRUE(wait_until([&] { return !alive(leader) && !alive(child); }, 3s));
        } else {
            status->end();
            EXPECT_FALSE(alive(leader));
            // KILL has been sent to its group; the kernel takes a moment for what is not ours.
            EXPECT_TRUE(wait_until([&] { return !alive(child); }, 1s));
        }
    }
}

// Each burst comes right after a read began, so each needs the spacing: the second as the first.
TEST_F(ServerStatusTest, a_second_burst_that_needs_the_spacing_is_read_too) {
    const std::string stop = R"({"action":"stop","type":"container"})";
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", after_ps_calls(1) + "echo '" + stop + "'\n" +
                                            after_ps_calls(2) + "echo '" + stop + "'\n" +
                                            "exec sleep 60");
    status->follow(scratch.path().string());
    EXPECT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 3; }))
        << hosts.docker_compose_calls("ps") << " reads";
}

// Events come as the pipe gives them: several in one read, one cut across two.
TEST_F(ServerStatusTest, every_event_of_a_read_counts_and_one_cut_across_reads_is_whole) {
    const std::string stop = R"({"action":"stop","type":"container"})";
    const std::string exec = R"({"action":"exec_start: true","type":"container"})";
    const size_t half = stop.size() / 2;
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", after_ps_calls(1) + "sleep 0.6; printf '%s\\n%s\\n' '" +
                                            stop + "' '" + exec + "'\n" + after_ps_calls(2) +
                                            "sleep 0.6; printf '%s' '" + stop.substr(0, half) +
                                            "'; sleep 0.3; printf '%s\\n' '" + stop.substr(half) +
                                            "'\n" + "exec sleep 60");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 2; }))
        << "a stop followed by a health check's exec in one write";
    EXPECT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 3; }))
        << "a stop cut across two writes";
}

// The watch lives as long as the folder shown holds a deployment, and only then.
TEST_F(ServerStatusTest, the_watch_follows_the_deployment_as_it_comes_and_goes) {
    const std::string stop = R"({"action":"stop","type":"container"})";
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "sleep 1; echo '" + stop + "'; exec sleep 60");
    const std::filesystem::path env = scratch.path() / "server" / ".env";

    // A setup in a folder without one: the read after the run finds it, and watches it.
    std::filesystem::remove(env);
    status->follow(scratch.path().string());
    EXPECT_EQ(last_text(), "No deployment in this folder.");
    std::ofstream(env) << "PORT=1221\n";
    status->read_again();
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 1; }));
    EXPECT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == 2; }))
        << "the event after the setup";

    // The deployment goes: so does its watch, and its next event reads nothing.
    status.emplace(loop, [this](const ServerReport& r) { reports.push_back(r); });
    const long reads = hosts.docker_compose_calls("ps");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("ps") == reads + 1; }));
    std::filesystem::remove(env);
    status->read_again();
    wait_for(1500ms);
    EXPECT_EQ(last_text(), "No deployment in this folder.");
    EXPECT_EQ(hosts.docker_compose_calls("ps"), reads + 1);
}

// After a setup the project's name may have changed in server/.env: the watch starts over.
TEST_F(ServerStatusTest, a_watch_started_over_replaces_the_one_before) {
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 1; }));
    status->watch_again();
    EXPECT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 2; }));

    // Nothing is watched where there is no deployment.
    status->follow((scratch.path() / "nothing").string());
    status->watch_again();
    wait_for(300ms);
    EXPECT_EQ(hosts.docker_compose_calls("events"), 2);
}

// A watch that could not run is tried again 10 s later, in the folder shown then, if any.
TEST_F(ServerStatusTest, a_watch_waiting_to_start_again_follows_the_folder_shown) {
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    hosts.docker_compose_runs("events", "exec sleep 60");

    // docker not yet on PATH, then there before the retry
    hosts.remove_docker_from_path();
    status->follow(scratch.path().string());
    hosts.put_docker_back_on_path();
    EXPECT_TRUE(wait_until(
        [&] {
            return hosts.docker_compose_calls("events") == 1 &&
                   hosts.docker_compose_calls("ps") == 1 && last_text() == "api healthy";
        },
        15s));

    // another folder chosen while the watch waits to start again
    ScratchDirectory other;
    hosts.docker_compose_runs("events", "exit 1");
    status.emplace(loop, [this](const ServerReport& r) { reports.push_back(r); });
    status->follow(scratch.path().string());
    ASSERT_TRUE(wait_until([&] { return hosts.docker_compose_calls("events") == 2; }));
    wait_for(500ms);  // its end comes through the loop
    status->follow(other.path().string());
    wait_for(EventWatch::restart_delay + 1500ms);
    EXPECT_EQ(hosts.docker_compose_calls("events"), 2);
    EXPECT_EQ(last_text(), "No deployment in this folder.");
}

// What the docker client started in the watch's group goes with it, however the watch ends.
TEST_F(ServerStatusTest, a_watch_that_ends_takes_its_group_with_it) {
    const std::string pid_file = std::string(std::getenv("FAKE_DOCKER_LOG")) + ".left";
    auto left_behind = [&] {
        std::ifstream pids(pid_file);
        pid_t pid = 0;
        pids >> pid;
        return pid;
    };
    auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) return false;
        return line.substr(line.rfind(')') + 2, 1) != "Z";
    };
    struct Case {
        const char* name;
        std::string ending;  // of the watch's script, once it has left a sleep behind
        bool by_folder;
    } cases[] = {
        {"exits on TERM", "trap 'exit 0' TERM; while :; do sleep 0.1; done", true},
        {"ends by itself", "exit 1", false},
    };
    hosts.docker_compose_runs("ps", "echo '" + api_healthy + "'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pid_file);
        // It ignores TERM, as a plugin that has not set up its handlers yet does.
        hosts.docker_compose_runs(
            "events", "(trap '' TERM; exec sleep 60) & echo $! > '" + pid_file + "'; " + c.ending);
        status.emplace(loop, [this](const ServerReport& r) { reports.push_back(r); });
        status->follow(scratch.path().string());
        // One that ends by itself may have taken its group already.
        ASSERT_TRUE(wait_until([&] { return left_behind() > 0; }));
        if (c.by_folder) {
            ASSERT_TRUE(alive(left_behind()));
            status->follow((scratch.path() / "nothing").string());
        }
        EXPECT_TRUE(wait_until([&] { return !alive(left_behind()); }, 3s));
    }
}

}  // namespace
}  // namespace server_setup::provision
