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

#include "fixture_bench.hpp"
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
    const auto settings = fixture_settings(argv[1], "IMAGE");
    const int presses = argc > 2 ? std::atoi(argv[2]) : 9;
    const fs::path root = use_fixture(settings, "server_setup_retry");
    make_hosts(root, "services:\n  app:\n    image: " + settings.at("IMAGE") + "\n");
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
