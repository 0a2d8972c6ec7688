// Whole-process start-up: the time from starting a program to its first complete frame, and
// its own peak memory, for server_setup against wish running bench/window.tcl, the same window
// as a plain script, and for server_setup in a folder holding a deployment, whose two files
// fill the form and whose compose file the program asks docker about once the window is up.
// Runs take turns (each round starts with the next one), and the medians and their ratios are
// printed.
//
// Usage, on a display with nothing else on it (no window manager), with the environment of a
// running engine for the deployment's state (tests/support/docker_engine.sh start DIR PLUGIN;
// set -a; . DIR/env), say
//   xvfb-run -a -s "-screen 0 640x820x24" build/bench/startup_bench 25 build/server_setup
//   bench/window.tcl
//
// "Complete" is the frame that the window settles on: the screen is read back every few
// milliseconds, and the time kept is the first at which it already showed the settled frame.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Sample {
    double seconds_to_frame;
    long peak_kib;
};

std::size_t screen_hash(Display* display, int width, int height) {
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("cannot read the screen");
    std::size_t hash = std::hash<std::string_view>()(
        std::string_view(image->data, static_cast<size_t>(image->bytes_per_line) * height));
    XDestroyImage(image);
    return hash;
}

// VmHWM: the most memory the process has had resident so far.
long own_peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    throw std::runtime_error("no VmHWM for " + std::to_string(pid));
}

Sample measure(const std::vector<std::string>& command, const std::string& directory) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no display");
    const int width = 600, height = 800;  // the window, at the screen's top left corner
    std::size_t before = screen_hash(display, width, height);

    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // (time, hash) at every change of the screen, until it has not changed for a second.
    std::vector<std::pair<Clock::time_point, std::size_t>> changes{{start, before}};
    Clock::time_point last_change = start;
    while (Clock::now() - last_change < 1s && Clock::now() - start < 20s) {
        std::this_thread::sleep_for(2ms);
        std::size_t now = screen_hash(display, width, height);
        if (now != changes.back().second) {
            changes.emplace_back(Clock::now(), now);
            last_change = changes.back().first;
        }
    }
    std::size_t settled = changes.back().second;
    if (settled == before) throw std::runtime_error(command[0] + " showed nothing");
    auto first = std::find_if(changes.begin(), changes.end(),
                              [settled](const auto& change) { return change.second == settled; });

    // The program's own: what wait4 tells would count the docker it ran, too.
    const long peak_kib = own_peak_kib(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    XCloseDisplay(display);
    // Let the screen clear before the next program starts.
    std::this_thread::sleep_for(200ms);
    return {std::chrono::duration<double>(first->first - start).count(), peak_kib};
}

// The two files of a complete run, as the program writes them, beside a compose file.
void write_deployment(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "server");
    std::filesystem::create_directories(folder / "admin-portal");
    std::ofstream(folder / "server/compose.yaml") << "services:\n  api:\n    image: absent:1\n";
    std::FILE* server = std::fopen((folder / "server/.env").c_str(), "w");
    std::FILE* portal = std::fopen((folder / "admin-portal/.env").c_str(), "w");
    if (server == nullptr || portal == nullptr) throw std::runtime_error("cannot write .env");
    std::fputs(
        "PORT=1221\nSECRET_KEY='k3y$1'\n"
        "MONGO_URI=mongodb://yourUser:pw@mongodb:27017/maindb?authSource=admin\n"
        "MONGO_INITDB_ROOT_USERNAME=yourUser\nMONGO_INITDB_ROOT_PASSWORD=pw\n"
        "MONGO_DATABASE=maindb\nDEBUGGING=true\nEMAIL_SENDER=noreply@example.com\n"
        "EMAIL_USER=mailer@example.com\nEMAIL_PASS=\"P@ss'w0rd#1\"\n"
        "EMAIL_SMTP_HOST=smtp.example.com\nEMAIL_SMTP_PORT=465\n",
        server);
    std::fputs("API_BASE_URL=https://www.example.com\n", portal);
    std::fclose(server);
    std::fclose(portal);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROUNDS SERVER_SETUP WINDOW_SCRIPT\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string server_setup = std::filesystem::absolute(argv[2]).string();
    const std::vector<std::vector<std::string>> programs = {
        {server_setup},
        {"wish", std::filesystem::absolute(argv[3]).string()},
        {server_setup},
    };
    const char* names[] = {"server_setup", "wish + script", "with deployment"};
    std::string empty = std::filesystem::temp_directory_path() / "server_setup_startup.XXXXXX";
    std::string deployment =
        std::filesystem::temp_directory_path() / "server_setup_deployed.XXXXXX";
    if (mkdtemp(empty.data()) == nullptr || mkdtemp(deployment.data()) == nullptr) return 1;
    write_deployment(deployment);
    const std::string directories[] = {empty, empty, deployment};

    std::vector<double> seconds[3], kib[3];
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            int which = (round + turn) % 3;
            Sample sample = measure(programs[which], directories[which]);
            seconds[which].push_back(sample.seconds_to_frame);
            kib[which].push_back(static_cast<double>(sample.peak_kib));
        }
    }
    std::filesystem::remove_all(empty);
    std::filesystem::remove_all(deployment);

    std::printf("%-16s %22s %18s\n", "", "first frame (median)", "peak RSS (median)");
    for (int which = 0; which < 3; ++which) {
        std::printf("%-16s %19.1f ms %14.0f KiB\n", names[which], 1000 * median(seconds[which]),
                    median(kib[which]));
    }
    std::printf("%-16s %22.3f %18.3f\n", "ratio to wish", median(seconds[0]) / median(seconds[1]),
                median(kib[0]) / median(kib[1]));
    std::printf("%-16s %22.3f %18.3f\n", "deployment ratio",
                median(seconds[2]) / median(seconds[0]), median(kib[2]) / median(kib[0]));
    return 0;
}
