#include "support/fake_hosts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "process/process.hpp"

#ifndef TEST_SUPPORT_DIR
#error "TEST_SUPPORT_DIR must name tests/support"
#endif

namespace server_setup::testing {
namespace {

void make_remote(const std::filesystem::path& bare, const std::string& env_kind) {
    std::string command = std::string("sh '") + TEST_SUPPORT_DIR + "/make_remote.sh' '" +
                          bare.string() + "' '" + env_kind + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::filesystem::path find_on_path(const std::string& program) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (size_t start = 0, end; start <= path.size(); start = end + 1) {
        end = std::min(path.find(':', start), path.size());
        std::filesystem::path candidate =
            std::filesystem::path(path.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(program + " is not on PATH");
}

}  // namespace

FakeHosts::FakeHosts(const std::string& server_env, const std::string& portal_env) {
    std::string pattern = std::filesystem::temp_directory_path() / "server_setup_hosts.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Readable by all, so that a test may clone from it after giving up its rights.
    std::filesystem::permissions(
        root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec);
    std::filesystem::create_directories(root_ / "Quorvane");
    make_remote(root_ / "Quorvane" / "server.git", server_env);
    make_remote(root_ / "Quorvane" / "admin-portal.git", portal_env);
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::copy_file(std::string(TEST_SUPPORT_DIR) + "/docker", root_ / "bin" / "docker");

    // A home of its own keeps the developer's git settings out. Its safe.directory lets a test
    // that gave up its rights clone remotes owned by root; git passes only the global settings,
    // not GIT_CONFIG_*, on to the upload-pack that it starts for a local clone.
    std::filesystem::create_directories(root_ / "home");
    std::ofstream(root_ / "home" / ".gitconfig") << "[safe]\n\tdirectory = *\n";
    environment_.set("HOME", (root_ / "home").string());
    environment_.set("XDG_CONFIG_HOME", std::nullopt);
    environment_.set("GIT_CONFIG_COUNT", "1");
    environment_.set("GIT_CONFIG_KEY_0", "url.file://" + root_.string() + "/.insteadOf");
    environment_.set("GIT_CONFIG_VALUE_0", "https://github.com/");
    environment_.set("GIT_TERMINAL_PROMPT", "0");
    environment_.set("FAKE_DOCKER_LOG", (root_ / "docker.log").string());
    environment_.set("FAKE_DOCKER_EXIT", std::nullopt);
    environment_.set("FAKE_DOCKER_SIGNAL", std::nullopt);
    environment_.set("FAKE_DOCKER_SLEEP", std::nullopt);
    environment_.set("FAKE_DOCKER_PIDS", std::nullopt);
    environment_.set("FAKE_DOCKER_SAYS", std::nullopt);
    environment_.set("FAKE_DOCKER_FLOOD", std::nullopt);
    environment_.set("FAKE_DOCKER_COMPOSE_DIR", std::nullopt);
    const char* path = std::getenv("PATH");
    path_before_ = path ? path : "/usr/bin:/bin";
    environment_.set("PATH", (root_ / "bin").string() + ":" + path_before_);
}

FakeHosts::~FakeHosts() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void FakeHosts::docker_exits_with(int status) {
    environment_.set("FAKE_DOCKER_EXIT", std::to_string(status));
}

void FakeHosts::docker_fails_while_there_is(const std::string& path) {
    environment_.set("FAKE_DOCKER_FAIL_WHILE", path);
}

void FakeHosts::docker_killed_by(const std::string& signal_name) {
    environment_.set("FAKE_DOCKER_SIGNAL", signal_name);
}

void FakeHosts::docker_says(const std::string& format) {
    environment_.set("FAKE_DOCKER_SAYS", format);
}

void FakeHosts::docker_floods(long lines) {
    environment_.set("FAKE_DOCKER_FLOOD", std::to_string(lines));
}

void FakeHosts::docker_writes_one_line_of(long bytes) {
    environment_.set("FAKE_DOCKER_LONG_LINE", std::to_string(bytes));
}

void FakeHosts::docker_ticks(int lines) {
    environment_.set("FAKE_DOCKER_TICKS", std::to_string(lines));
}

void FakeHosts::docker_sleeps_for(int seconds) {
    environment_.set("FAKE_DOCKER_SLEEP", std::to_string(seconds));
}

void FakeHosts::docker_sleeps_in_a_child_for(int seconds) {
    environment_.set("FAKE_DOCKER_SLEEP", std::to_string(seconds));
    environment_.set("FAKE_DOCKER_PIDS", (root_ / "docker.pids").string());
}

void FakeHosts::docker_compose_runs(const std::string& subcommand, const std::string& script) {
    std::filesystem::path scripts = root_ / "compose";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / subcommand) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(scripts / subcommand, std::filesystem::perms::owner_all);
    environment_.set("FAKE_DOCKER_COMPOSE_DIR", scripts.string());
}

void FakeHosts::docker_runs(const std::string& subcommand, const std::string& script) {
    docker_compose_runs("docker-" + subcommand, script);
}

std::string FakeHosts::docker_pids() const {
    return read_log("docker.pids");
}

void FakeHosts::git_sleeps_for(int seconds) {
    git_first_runs("/bin/sleep " + std::to_string(seconds));
}

void FakeHosts::git_first_runs(const std::string& script) {
    std::filesystem::path slow = root_ / "slow_git";
    std::filesystem::create_directories(slow);
    std::ofstream(slow / "git") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '"
                                << (root_ / "git.log").string() << "'\n"
                                << script << "\nexec '" << find_on_path("git").string()
                                << "' \"$@\"\n";
    std::filesystem::permissions(slow / "git", std::filesystem::perms::owner_all);
    environment_.set("PATH", slow.string() + ":" + std::getenv("PATH"));
}

std::string FakeHosts::git_calls() const {
    return read_log("git.log");
}

void FakeHosts::use_real_docker() {
    environment_.set("PATH", path_before_);
}

void FakeHosts::remove_git_from_path() {
    environment_.set("PATH", (root_ / "bin").string());
}

void FakeHosts::remove_docker_from_path() {
    std::filesystem::path git_only = root_ / "git_only";
    std::filesystem::create_directories(git_only);
    std::filesystem::create_symlink(find_on_path("git"), git_only / "git");
    environment_.set("PATH", git_only.string());
}

void FakeHosts::put_docker_back_on_path() {
    environment_.set("PATH", (root_ / "bin").string() + ":" + path_before_);
}

void FakeHosts::append_to_path(const std::string& entry) {
    environment_.set("PATH", std::string(std::getenv("PATH")) + ":" + entry);
}

std::filesystem::path FakeHosts::remote(const std::string& name) const {
    return root_ / "Quorvane" / (name + ".git");
}

void FakeHosts::push_commit(const std::string& name, const std::string& subject,
                            const std::vector<std::pair<std::string, std::string>>& files,
                            bool rewrite) {
    process::Command push{
        {"sh", std::string(TEST_SUPPORT_DIR) + "/push_commit.sh", remote(name).string(), subject},
        std::nullopt,
        {rewrite ? "REWRITE=1" : "REWRITE="}};
    for (const auto& [file, content] : files) push.args.insert(push.args.end(), {file, content});
    if (!process::run_command(push).succeeded()) {
        throw std::runtime_error("could not push a commit to " + remote(name).string());
    }
}

void FakeHosts::after_clone(const std::string& script) {
    std::filesystem::path hooks = root_ / "hooks";
    std::filesystem::create_directories(hooks);
    std::ofstream(hooks / "post-checkout") << "#!/bin/sh\nset -e\n" << script << "\n";
    std::filesystem::permissions(hooks / "post-checkout", std::filesystem::perms::owner_all);
    environment_.set("GIT_CONFIG_COUNT", "2");
    environment_.set("GIT_CONFIG_KEY_1", "core.hooksPath");
    environment_.set("GIT_CONFIG_VALUE_1", hooks.string());
}

bool FakeHosts::shipped_docker_ran() const {
    return std::filesystem::exists(root_ / "docker.log.shipped");
}

std::string FakeHosts::docker_calls() const {
    return read_log("docker.log");
}

long FakeHosts::docker_compose_calls(const std::string& subcommand) const {
    std::istringstream calls(docker_calls());
    long count = 0;
    for (std::string line; std::getline(calls, line);) {
        if (line.find("|compose " + subcommand + " ") != std::string::npos ||
            line.ends_with("|compose " + subcommand)) {
            ++count;
        }
    }
    return count;
}

// Empty until the first call writes it.
std::string FakeHosts::read_log(const std::string& name) const {
    std::ifstream log(root_ / name);
    return std::string(std::istreambuf_iterator<char>(log), {});
}

}  // namespace server_setup::testing
