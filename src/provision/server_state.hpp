// What `docker compose ps --all --format json` says of a deployment's services, read into the
// state text the window shows: compose prints one JSON object a line (2.26) or one JSON array
// (older 2.x). What does not parse, or is not what compose writes, is passed over.
#pragma once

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

ServerState read_server_state(std::string_view ps_output);

// "Not running." for no container, else "api healthy, mongodb running, worker exited (3)".
std::string describe(const ServerState& state);

bool any_up(const ServerState& state);

}  // namespace server_setup::provision
