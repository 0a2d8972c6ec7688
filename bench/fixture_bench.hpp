// What the benchmarks on the tests' Docker fixture share: its settings, commands that must
// succeed, and the figures' arithmetic.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "process/process.hpp"

inline void run_or_fail(const server_setup::process::Command& command) {
    if (!server_setup::process::run_command(command).succeeded()) {
        throw std::runtime_error("failed: " + command.args.front() + " " + command.args.at(1));
    }
}

// The env file that tests/support/docker_engine.sh start wrote in `directory`, which must
// name `needed`.
inline std::map<std::string, std::string> fixture_settings(const std::filesystem::path& directory,
                                                           const std::string& needed) {
    std::ifstream env(directory / "env");
    std::map<std::string, std::string> settings;
    for (std::string line; std::getline(env, line);) {
        if (std::size_t equals = line.find('='); equals != std::string::npos) {
            settings[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    if (!settings.contains(needed)) {
        throw std::runtime_error("no engine: run tests/support/docker_engine.sh start first");
    }
    return settings;
}

// Makes the fixture's engine the environment's, and a fresh folder named after `name` to work
// in.
inline std::filesystem::path use_fixture(const std::map<std::string, std::string>& settings,
                                         const std::string& name) {
    setenv("DOCKER_HOST", settings.at("DOCKER_HOST").c_str(), 1);
    setenv("DOCKER_CONFIG", settings.at("DOCKER_CONFIG").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string pattern = std::filesystem::temp_directory_path() / (name + ".XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Bare repositories in `root`, each with `compose` as its compose.yaml, that git's environment
// puts in place of the built-in URLs.
inline void make_hosts(const std::filesystem::path& root, const std::string& compose) {
    for (const char* name : {"server", "admin-portal"}) {
        const std::filesystem::path work = root / "work" / name;
        const std::string bare = (root / "Quorvane" / (std::string(name) + ".git")).string();
        std::filesystem::create_directories(work);
        std::ofstream(work / "compose.yaml") << compose;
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

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double seconds_of(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
