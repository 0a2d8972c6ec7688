// What Update Server costs when there is nothing new: update_server in a deployment that runs
// healthy on the real engine and registry of the tests' fixture (tests/support/docker_engine.sh
// start DIR PLUGIN), against the commands it is made of, run alone: `git fetch` in each clone,
// the checks of each, `docker compose pull` and `docker compose up --wait` in server/.
// Usage: update_bench FIXTURE_DIR [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_bench.hpp"
#include "no_dialogs.hpp"
#include "provision/update_run.hpp"
#include "ui/tcl_event_loop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace server_setup;

// The two clones in `deployment`, of the stand-in hosts in `root`; the server's compose file
// runs a service with a health check.
void make_deployment(const fs::path& root, const fs::path& deployment, const std::string& image) {
    make_hosts(root, "services:\n  api:\n    image: " + image +
                         "\n    network_mode: none\n    stop_grace_period: 1s\n"
                         "    command: [\"/bin/busybox\", \"sh\", \"-c\", \"/bin/busybox touch "
                         "/tmp/ok; exec /bin/busybox sleep 600\"]\n"
                         "    healthcheck:\n      test: [\"CMD\", \"/bin/busybox\", \"test\", "
                         "\"-e\", \"/tmp/ok\"]\n      interval: 1s\n");
    fs::create_directories(deployment);
    for (const char* url : {"https://github.com/Quorvane/server.git",
                            "https://github.com/Quorvane/admin-portal.git"}) {
        run_or_fail({{"git", "-C", deployment.string(), "clone", "-q", url}});
    }
    std::ofstream(deployment / "server" / ".env")
        << "COMPOSE_PROJECT_NAME=update-bench-" << ::getpid() << "\n";
}

// The questions an update adds to those: the images that the compose file names, and their ids.
void image_questions() {
    run_or_fail({{"sh", "-c",
                  "docker image inspect --format '{{.Id}}' -- $(docker compose config --images) "
                  ">/dev/null"},
                 "server"});
}

// What an update with nothing new runs that the user would run by hand, one after the other.
void commands_alone() {
    for (const char* clone : {"server", "admin-portal"}) {
        for (std::vector<std::string> command :
             {std::vector<std::string>{"fetch", "-q", "origin"},
              {"status", "--porcelain", "--untracked-files=no"},
              {"rev-parse", "@{upstream}"},
              {"merge-base", "--is-ancestor", "HEAD", "@{upstream}"}}) {
            command.insert(command.begin(), {"git", "-C", clone});
            run_or_fail({command});
        }
    }
    run_or_fail({{"sh", "-c", "docker compose pull >/dev/null 2>&1"}, "server"});
    run_or_fail(
        {{"sh", "-c", "docker compose up --detach --wait --wait-timeout 300 >/dev/null 2>&1"},
         "server"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: update_bench FIXTURE_DIR [ROUNDS]\n", stderr);
        return 2;
    }
    const auto settings = fixture_settings(argv[1], "BUSYBOX_IMAGE");
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const fs::path root = use_fixture(settings, "server_setup_update");
    make_deployment(root, root / "deployment", settings.at("BUSYBOX_IMAGE"));
    fs::current_path(root / "deployment");

    NoDialogs dialogs;
    NoObserver observer;
    ui::TclEventLoop loop;
    // What the commands print, alone and in the run, goes nowhere; the figures to stderr.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    ::dup2(fileno(quiet), STDOUT_FILENO);
    process::CommandRunner runner(loop, fileno(quiet));
    provision::RunEnding ending;
    commands_alone();  // the first start, and the image pulled
    std::vector<double> updated, alone, questions;
    for (int round = 0; round < rounds; ++round) {
        updated.push_back(
            seconds_of([&] { provision::update_server("", dialogs, runner, observer, ending); }));
        alone.push_back(seconds_of(commands_alone));
        questions.push_back(seconds_of(image_questions));
    }
    const double with_questions = median(alone) + median(questions);
    std::fprintf(stderr,
                 "an update with nothing new, median of %d: %.1f ms, against %.1f ms for its "
                 "commands alone (%.2fx), %.1f ms with its image questions (%.2fx)\n",
                 rounds, 1e3 * median(updated), 1e3 * median(alone),
                 median(updated) / median(alone), 1e3 * with_questions,
                 median(updated) / with_questions);
    run_or_fail({{"sh", "-c", "docker compose down --timeout 0 >/dev/null 2>&1"}, "server"});
    fs::current_path(root.parent_path());
    fs::remove_all(root);
    return 0;
}
