// What a second press costs: setup_server run again in a folder whose clones and files are
// there already, against the commands it runs there, run alone: git's three questions about
// each clone and `docker compose pull` in server/, with the real engine and registry of the
// tests' fixture (tests/support/docker_engine.sh start DIR PLUGIN). On a display, also the
// program itself: from a second click on "Setup Server" in its window to its dialog.
// Usage: retry_bench FIXTURE_DIR [PRESSES]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "no_dialogs.hpp"
#include "provision/setup_run.hpp"
#include "sample_settings.hpp"
#include "support/desktop.hpp"
#include "ui/tcl_event_loop.hpp"

#ifndef SERVER_SETUP_PROGRAM
#error "SERVER_SETUP_PROGRAM must name the built program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace server_setup;
using Clock = std::chrono::steady_clock;

void run_or_fail(const process::Command& command) {
    if (!process::run_command(command).succeeded()) {
        throw std::runtime_error("failed: " + command.args.front() + " " + command.args.at(1));
    }
}

std::map<std::string, std::string> fixture_settings(const fs::path& directory) {
    std::ifstream env(directory / "env");
    std::map<std::string, std::string> settings;
    for (std::string line; std::getline(env, line);) {
        if (std::size_t equals = line.find('='); equals != std::string::npos) {
            settings[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    if (!settings.contains("IMAGE")) {
        throw std::runtime_error("no engine: run tests/support/docker_engine.sh start first");
    }
    return settings;
}

// Bare repositories in `root` that git's environment puts in place of the built-in URLs; the
// server's holds a compose file naming the fixture's image.
void make_hosts(const fs::path& root, const std::string& image) {
    for (const char* name : {"server", "admin-portal"}) {
        const fs::path work = root / "work" / name;
        const std::string bare = (root / "Quorvane" / (std::string(name) + ".git")).string();
        fs::create_directories(work);
        std::ofstream(work / "compose.yaml") << "services:\n  app:\n    image: " << image << "\n";
        const std::string dir = work.string();
        run_or_fail({{"git", "init", "-q", "-b", "main", dir}});
        run_or_fail({{"git", "-C", dir, "add", "."}});
        run_or_fail({{"git", "-C", dir, "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q",
                      "-m", "fixture"}});
        run_or_fail({{"git", "clone", "-q", "--bare", dir, bare}});
    }
    setenv("GIT_CONFIG_COUNT", "1", 1);
    setenv("GIT_CONFIG_KEY_0", ("url.file://" + root.string() + "/.insteadOf").c_str(), 1);
    setenv("GIT_CONFIG_VALUE_0", "https://github.com/", 1);
}

// What a second press runs, one command after the other.
void commands_alone() {
    for (const char* clone : {"server", "admin-portal"}) {
        for (std::vector<std::string> question :
             {std::vector<std::string>{"rev-parse", "--show-toplevel"},
              {"config", "--get", "remote.origin.url"},
              {"rev-parse", "--verify", "HEAD^{commit}"}}) {
            question.insert(question.begin(), {"git", "-C", clone});
            run_or_fail({question});
        }
    }
    run_or_fail({{"sh", "-c", "docker compose pull >/dev/null 2>&1"}, "server"});
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_of(const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Presses "Setup Server" in the program's window, a first time and then `presses` times more,
// each time until its "Success" dialog shows, which is then dismissed: the seconds of the
// later presses. The driver looks every 20 ms.
std::vector<double> presses_in_window(const fs::path& folder, int presses) {
    testing::Desktop desktop;
    testing::RunningProgram program(SERVER_SETUP_PROGRAM, folder.string(),
                                    (folder.parent_path() / "stderr.log").string());
    desktop.wait_for_window();
    auto press = [&] {
        desktop.click(desktop.with_text("Setup Server"));
        testing::Dialog shown = desktop.wait_for_dialog();
        if (shown.title != "Success")
            throw std::runtime_error("the press failed: " + shown.message);
        return shown;
    };
    auto dismiss = [&](const testing::Dialog& shown) {
        desktop.click(shown.ok);
        desktop.wait_until([&] { return !desktop.dialog(); });
    };
    dismiss(press());
    std::vector<double> seconds;
    for (int round = 0; round < presses; ++round) {
        std::optional<testing::Dialog> shown;
        seconds.push_back(seconds_of([&] { shown = press(); }));
        dismiss(*shown);
    }
    desktop.close_window();
    program.wait_for_exit(std::chrono::seconds(20));
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: retry_bench FIXTURE_DIR [PRESSES]\n", stderr);
        return 2;
    }
    const auto settings = fixture_settings(argv[1]);
    const int presses = argc > 2 ? std::atoi(argv[2]) : 9;
    setenv("DOCKER_HOST", settings.at("DOCKER_HOST").c_str(), 1);
    setenv("DOCKER_CONFIG", settings.at("DOCKER_CONFIG").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string pattern = fs::temp_directory_path() / "server_setup_retry.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path root = pattern;
    make_hosts(root, settings.at("IMAGE"));
    fs::create_directories(root / "deployment");
    fs::current_path(root / "deployment");

    NoDialogs dialogs;
    NoObserver observer;
    ui::TclEventLoop loop;
    // What the commands print, alone and in the run, goes nowhere; the figures to stderr.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    ::dup2(fileno(quiet), STDOUT_FILENO);
    process::CommandRunner runner(loop, fileno(quiet));
    const deployment::SetupSettings form = sample_settings();
    provision::setup_server(form, dialogs, runner, observer);  // the first press
    std::vector<double> pressed, alone;
    for (int round = 0; round < presses; ++round) {
        pressed.push_back(
            seconds_of([&] { provision::setup_server(form, dialogs, runner, observer); }));
        alone.push_back(seconds_of(commands_alone));
    }
    std::fprintf(stderr,
                 "a second press, median of %d: %.1f ms, against %.1f ms for its commands alone "
                 "(%.2fx)\n",
                 presses, 1e3 * median(pressed), 1e3 * median(alone),
                 median(pressed) / median(alone));
    if (std::getenv("DISPLAY") != nullptr) {
        const double in_window = median(presses_in_window(root / "deployment", presses));
        std::fprintf(stderr,
                     "a second press in the window, click to dialog, median of %d: %.1f ms "
                     "(%.2fx its commands alone)\n",
                     presses, 1e3 * in_window, in_window / median(alone));
    }
    fs::current_path(root.parent_path());
    fs::remove_all(root);
    return 0;
}
