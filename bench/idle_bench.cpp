// The program at rest: its CPU time over 10 s while it watches a deployment's events and
// nothing happens, in clock ticks, and that of the watch (docker and its compose plugin).
//
// Usage, on a display, with the environment of a running engine
// (tests/support/docker_engine.sh start DIR PLUGIN; set -a; . DIR/env), say
//   xvfb-run -a build/bench/idle_bench build/server_setup
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// utime + stime of a process, from /proc/PID/stat; 0 once it is gone.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Every process below `pid`, from /proc/PID/task/*/children.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
            for (pid_t below : descendants(child)) found.push_back(below);
        }
    }
    return found;
}

long ticks_of(const std::vector<pid_t>& pids) {
    long total = 0;
    for (pid_t pid : pids) total += cpu_ticks(pid);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::getenv("DOCKER_HOST") == nullptr) {
        std::fprintf(stderr, "usage: DOCKER_HOST=… %s SERVER_SETUP\n", argv[0]);
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]).string();
    std::string folder = std::filesystem::temp_directory_path() / "server_setup_idle.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return 1;
    std::filesystem::create_directories(folder + "/server");
    std::ofstream(folder + "/server/compose.yaml") << "services:\n  api:\n    image: absent:1\n";
    std::ofstream(folder + "/server/.env") << "PORT=1221\n";

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(5s);  // the window up, the state read, the watch started
    const std::vector<pid_t> watch = descendants(pid);
    const long program_before = cpu_ticks(pid), watch_before = ticks_of(watch);
    std::this_thread::sleep_for(10s);
    const long program_ticks = cpu_ticks(pid) - program_before;
    const long watch_ticks = ticks_of(watch) - watch_before;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(folder);

    std::printf("over 10 s at rest, in ticks of 1/%ld s:\n", sysconf(_SC_CLK_TCK));
    std::printf("  server_setup %ld\n", program_ticks);
    std::printf("  its watch (%zu processes) %ld\n", watch.size(), watch_ticks);
    return watch.empty() ? 1 : 0;
}
