// The provisioning run's own cost: setup_server with instant stand-ins for git and docker,
// against spawning the same stand-ins directly with posix_spawn. The difference, over the run's
// five steps (three commands, two files), is what the run adds to each step.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "no_dialogs.hpp"
#include "provision/setup_run.hpp"
#include "sample_settings.hpp"
#include "ui/tcl_event_loop.hpp"

#ifndef STAND_IN
#error "STAND_IN must name the built stand-in program"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using server_setup::deployment::SetupSettings;

// A working directory and a PATH whose git and docker are the stand-in.
class StandInHosts {
  public:
    StandInHosts() {
        std::string pattern = fs::temp_directory_path() / "server_setup_bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "work");
        for (const char* name : {"git", "docker"})
            fs::create_symlink(STAND_IN, root_ / "bin" / name);
        const char* path = std::getenv("PATH");
        setenv("PATH", ((root_ / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        fs::current_path(root_ / "work");
    }
    ~StandInHosts() {
        fs::current_path(root_.parent_path());
        fs::remove_all(root_);
    }
    std::string program(const char* name) const { return (root_ / "bin" / name).string(); }

  private:
    fs::path root_;
};

void setup_server_with_instant_stand_ins(benchmark::State& state) {
    StandInHosts hosts;
    NoDialogs dialogs;
    SetupSettings settings = sample_settings();
    server_setup::ui::TclEventLoop loop;
    server_setup::process::CommandRunner runner(loop);
    NoObserver observer;
    for (auto _ : state) {
        server_setup::provision::setup_server(settings, dialogs, runner, observer);
        // What the stand-in made is no clone, and would stand in the next run's way.
        state.PauseTiming();
        fs::remove_all("server");
        fs::remove_all("admin-portal");
        state.ResumeTiming();
    }
}
BENCHMARK(setup_server_with_instant_stand_ins)->Unit(benchmark::kMicrosecond);

void spawn_and_wait(const std::string& program, std::vector<std::string> args,
                    const char* directory = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, directory);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failure = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) throw std::runtime_error("cannot spawn " + program);
    int status = 0;
    waitpid(pid, &status, 0);
}

void the_same_stand_ins_spawned_directly(benchmark::State& state) {
    StandInHosts hosts;
    const std::string git = hosts.program("git");
    const std::string docker = hosts.program("docker");
    for (auto _ : state) {
        spawn_and_wait(git, {"git", "clone", std::string(server_setup::provision::repo_url)});
        spawn_and_wait(git, {"git", "clone", std::string(server_setup::provision::portal_url)});
        spawn_and_wait(docker, {"docker", "compose", "pull"}, "server");
    }
}
BENCHMARK(the_same_stand_ins_spawned_directly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
