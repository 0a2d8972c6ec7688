// What the run in view costs: the program's CPU while a command only sleeps; a command that
// floods the output pane with 100 MiB against the same command writing to /dev/null and
// through cat, in wall time and in resident memory; and 20 MB with no line break against the
// same bytes in 80-column lines. Run on a display (xvfb-run).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "no_dialogs.hpp"
#include "process/command_runner.hpp"
#include "tk/interp.hpp"
#include "ui/run_view.hpp"
#include "ui/tcl_event_loop.hpp"

namespace {

using namespace server_setup;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Peak resident memory so far, in KiB.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* const flood =
    "yes 'Receiving objects: a line of output from a flooding command' |"
    " head -c 104857600";
const char* const one_line = "head -c 20000000 /dev/zero | tr '\\0' y";
const char* const short_lines = "head -c 20000000 /dev/zero | tr '\\0' y | fold -w 79";

}  // namespace

int main() {
    tk::Interp interp;
    interp.call({"ttk::frame", ".f"});
    ui::RunView view(interp, ".f.run", [] {});
    interp.call({"pack", ".f", "-fill", "both", "-expand", 1});
    interp.call({"pack", ".f.run", "-fill", "x"});
    interp.call({"update"});
    ui::TclEventLoop loop;
    process::CommandRunner runner(loop);
    process::CommandEvents to_view{
        .output = [&](std::string_view bytes) { view.command_output(bytes); },
        .exited = [&] { view.command_ended(); },
    };
    // The runner copies every byte to standard error, which a terminal would have to draw.
    std::freopen("/dev/null", "w", stderr);

    // Seconds for a shell command's output to go through the runner into the pane.
    auto shown_in = [&](const char* script) {
        auto begun = Clock::now();
        runner.run({{"sh", "-c", script}}, to_view);
        return seconds_since(begun);
    };

    double cpu_before = cpu_seconds();
    auto start = Clock::now();
    runner.run({{"sleep", "5"}}, to_view);
    double waited = seconds_since(start);
    std::printf("waiting for a 5 s sleep: %.2f%% of a core (%.3f s CPU in %.2f s)\n",
                100 * (cpu_seconds() - cpu_before) / waited, cpu_seconds() - cpu_before, waited);

    for (int round = 0; round < 3; ++round) {
        start = Clock::now();
        process::run_command({{"sh", "-c", std::string(flood) + " > /dev/null"}});
        double alone = seconds_since(start);
        // A pipe to any reader costs something of its own: cat is the least a reader can do.
        start = Clock::now();
        process::run_command({{"sh", "-c", std::string(flood) + " | cat > /dev/null"}});
        double piped = seconds_since(start);
        long rss_before = peak_rss_kib();
        double shown = shown_in(flood);
        std::printf(
            "100 MiB of output: %.2f s shown, against %.2f s to /dev/null (%.2fx) and "
            "%.2f s through cat (%.2fx); peak resident memory %+ld KiB\n",
            shown, alone, shown / alone, piped, shown / piped, peak_rss_kib() - rss_before);
    }
    for (int round = 0; round < 3; ++round) {
        double in_lines = shown_in(short_lines);
        double unbroken = shown_in(one_line);
        std::printf(
            "20 MB with no line break: %.2f s shown, against %.2f s in 80-column lines "
            "(%.2fx)\n",
            unbroken, in_lines, unbroken / in_lines);
    }
    return 0;
}
