// What the logs window costs: the program's CPU ticks over 10 s while the follow waits for a
// line, and a follow that writes 100 MiB into the pane against the same bytes through cat, in
// wall time and in resident memory. The follow is a stand-in docker of the benchmark's own.
// Run on a display (xvfb-run).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixture_bench.hpp"
#include "tk/interp.hpp"
#include "ui/logs_window.hpp"
#include "ui/tcl_event_loop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace server_setup;

const char* const flood =
    "yes 'api-1  | 2026-12-18T01:00:00.000000000Z GET /health 200 0.4 ms' | head -c 104857600";

long cpu_ticks() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](timeval t) { return long(t.tv_sec) * 1000 + long(t.tv_usec) / 1000; };
    return (ms(usage.ru_utime) + ms(usage.ru_stime)) / 10;  // as the kernel counts: 100 Hz
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A docker whose `compose logs` floods when the file `flood` is there, and else waits.
void make_stand_in(const fs::path& root) {
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "docker")
        << "#!/bin/sh\ncase \"$2\" in\nconfig) echo api ;;\nlogs) if [ -e '"
        << (root / "flood").string() << "' ]; then " << flood
        << "; else exec sleep 600; fi ;;\nesac\n";
    fs::permissions(root / "bin" / "docker", fs::perms::owner_all);
    setenv("PATH", ((root / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    fs::create_directories(root / "deployment" / "server");
}

}  // namespace

int main() {
    std::string pattern = fs::temp_directory_path() / "server_setup_logs.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    make_stand_in(root);
    tk::Interp interp;
    ui::TclEventLoop loop;
    const std::string pane = ".logs.content.log.text";
    auto ended = [&] {
        return interp.call({pane, "get", "end-2l linestart", "end-1c"})
            .starts_with("(the log ended");
    };
    {
        ui::LogsWindow window(interp, loop, (root / "deployment").string(), "", true);
        interp.call({"update"});
        const long before = cpu_ticks();
        interp.call({"after", 10000, "set ::rested 1"});
        interp.call({"vwait", "::rested"});
        std::printf("10 s with the follow waiting: %ld CPU ticks\n", cpu_ticks() - before);
        window.close();
        window.end();
    }
    // What opening the window costs, the follow waiting: counted in the flood's time below.
    std::vector<double> openings;
    for (int round = 0; round < 5; ++round) {
        std::optional<ui::LogsWindow> window;
        openings.push_back(seconds_of([&] {
            window.emplace(interp, loop, (root / "deployment").string(), "", true);
            interp.call({"update", "idletasks"});
        }));
        window->close();
        window->end();
    }
    std::printf("opening the window: %.1f ms\n", 1e3 * median(openings));
    std::ofstream(root / "flood") << "";
    for (int round = 0; round < 5; ++round) {
        const double piped = seconds_of([] {
            run_or_fail({{"sh", "-c", std::string(flood) + " | cat > /dev/null"}});
        });
        const long rss_before = peak_rss_kib();
        double shown = 0;
        {
            std::optional<ui::LogsWindow> window;
            shown = seconds_of([&] {
                window.emplace(interp, loop, (root / "deployment").string(), "", true);
                loop.run_until(ended);
            });
            window->close();
            window->end();
        }
        std::printf(
            "100 MiB of log: %.2f s shown, against %.2f s through cat (%.2fx); peak "
            "resident memory %+ld KiB\n",
            shown, piped, shown / piped, peak_rss_kib() - rss_before);
    }
    fs::remove_all(root);
    return 0;
}
