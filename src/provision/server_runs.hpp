// The server's start and stop with docker compose in the deployment's server/, each a run of
// one task.
#pragma once

#include <optional>
#include <string>

#include "provision/provision.hpp"
#include "provision/server_state.hpp"

namespace server_setup::provision {

// Starts the deployment's services in the folder's server/ and waits until they are healthy or
// running, for five minutes at most; on a failure the pane gets the last log lines of each
// service that is neither. The containers stay as they are when the run is stopped. Refused,
// with nothing run, while another folder's containers are in its compose project (`shared`):
// compose would recreate them from this folder's file.
void start_server(const std::string& folder, Dialogs& dialogs, process::CommandRunner& runner,
                  RunObserver& observer, const std::optional<SharedProject>& shared = std::nullopt);
// Stops the deployment's services; a success ends with no dialog. In both, a docker that cannot
// be started fails the run, its reason in the pane.
void stop_server(const std::string& folder, Dialogs& dialogs, process::CommandRunner& runner,
                 RunObserver& observer);

}  // namespace server_setup::provision
