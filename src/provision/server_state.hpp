// What `docker compose ps --all --format json` says of a deployment's services, read into the
// state text the window shows: compose prints one JSON object a line (2.26) or one JSON array
// (older 2.x). What does not parse, or is not what compose writes, is passed over. A compose
// project may hold the containers of another folder too (both named "server", say): only this
// folder's are its state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_setup::provision {

struct ServiceState {
    std::string service;
    std::string state;  // "healthy", "running", "exited (3)", … or compose's own word
    // Its process is there (running, whatever its health, restarting or paused): it can be
    // stopped.
    bool up = false;
    // Healthy, or running with no health check: nothing in its logs to show after a start.
    bool fine = false;
    bool operator==(const ServiceState&) const = default;
};

// One entry per container, sorted by service; a service's containers that say the same thing
// are one entry.
using ServerState = std::vector<ServiceState>;

// Another deployment's containers in this one's compose project.
struct SharedProject {
    std::string name;          // the project's
    std::string other_folder;  // the other deployment's folder
    bool operator==(const SharedProject&) const = default;
};

struct ProjectState {
    ServerState services;  // this folder's containers
    std::string project;   // the name compose gave their project, where ps says it; "" for none
    std::vector<std::string> running_ids;  // of this folder's running containers, as ps lists them
    std::optional<SharedProject> shared;
};

// `this_server_dir` holds the ways a container's label may name this deployment's server/ (as
// given, as the kernel resolves it). A container with no such label counts as this folder's:
// an older compose prints no labels.
ProjectState read_project_state(std::string_view ps_output,
                                const std::vector<std::string>& this_server_dir);

// "Not running." for no container, else "api healthy, mongodb running, worker exited (3)";
// for a shared project, followed by `; the project name "NAME" is also used by FOLDER`.
std::string describe(const ServerState& state);
std::string describe(const ProjectState& state);

bool any_up(const ServerState& state);

}  // namespace server_setup::provision
