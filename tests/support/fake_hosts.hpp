// Local stand-ins for what a run reaches over the network: bare repositories that git's own
// environment configuration puts in place of the built-in HTTPS URLs, and a stand-in docker
// on PATH. Children inherit both through the environment.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.hpp"

namespace server_setup::testing {

class FakeHosts {
  public:
    // `server_env` and `portal_env` are make_remote.sh's KIND for each repository.
    explicit FakeHosts(const std::string& server_env = "", const std::string& portal_env = "");
    ~FakeHosts();
    FakeHosts(const FakeHosts&) = delete;
    FakeHosts& operator=(const FakeHosts&) = delete;

    void docker_exits_with(int status);
    // Exits with 1 while `path` is there, as docker does while its engine is down.
    void docker_fails_while_there_is(const std::string& path);
    void docker_killed_by(const std::string& signal_name);
    // What docker writes first, as a printf format: \r for a carriage return, \n for a line feed.
    void docker_says(const std::string& format);
    // So many lines of "a flood of output".
    void docker_floods(long lines);
    // So many bytes of "y" with no line break.
    void docker_writes_one_line_of(long bytes);
    // So many lines "tick N", 20 ms apart.
    void docker_ticks(int lines);
    // Keeps the run busy in docker for that long before it ends as told.
    void docker_sleeps_for(int seconds);
    // The same, the sleep a child that docker ends on TERM, as the real one ends what it starts.
    void docker_sleeps_in_a_child_for(int seconds);
    // `docker compose SUBCOMMAND …` runs the shell commands `script` instead, in the stand-in's
    // process, its arguments "$@".
    void docker_compose_runs(const std::string& subcommand, const std::string& script);
    // `docker SUBCOMMAND …` (image, say) runs the shell commands `script` instead, the same way.
    void docker_runs(const std::string& subcommand, const std::string& script);
    // "<docker's pid> <its child's pid>\n" once that sleep has begun.
    std::string docker_pids() const;
    // Puts a git first on PATH that logs its arguments and sleeps before it does its work.
    void git_sleeps_for(int seconds);
    // The same, with the shell commands `script` in place of the sleep.
    void git_first_runs(const std::string& script);
    // One line per git call: its arguments.
    std::string git_calls() const;
    // Takes the stand-in docker off PATH, so that the machine's client runs.
    void use_real_docker();
    void remove_git_from_path();
    void remove_docker_from_path();
    // Undoes remove_docker_from_path: the stand-in is first on PATH again.
    void put_docker_back_on_path();
    // Puts `entry` (an empty or relative one, say) at the end of PATH.
    void append_to_path(const std::string& entry);
    // The bare repository standing in for the hosted one: "server" or "admin-portal".
    std::filesystem::path remote(const std::string& name) const;
    // A commit with `subject` pushed to that repository, each file (a path in its work tree)
    // with its content, a printf format; with `rewrite`, in place of the last commit, forced.
    void push_commit(const std::string& name, const std::string& subject,
                     const std::vector<std::pair<std::string, std::string>>& files = {},
                     bool rewrite = false);
    // Runs the shell commands `script` in each new clone's top directory once it is checked out.
    void after_clone(const std::string& script);
    // Whether the executable docker that make_remote.sh can ship in a clone has run.
    bool shipped_docker_ran() const;
    // One line per docker call: "<physical working directory>|<arguments>".
    std::string docker_calls() const;
    // How many of them were `docker compose SUBCOMMAND …`.
    long docker_compose_calls(const std::string& subcommand) const;

  private:
    std::string read_log(const std::string& name) const;

    std::filesystem::path root_;
    std::string path_before_;  // PATH without the stand-in's directory
    EnvironmentOverride environment_;
};

}  // namespace server_setup::testing
