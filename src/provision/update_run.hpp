// Update Server: both clones fast-forwarded to what origin has, the images pulled, the server
// started on them and waited for. When the pull or the start fails, or the run is stopped once
// it has changed something, the deployment is put back as it was, and after a failed start it is
// started again on the version before. It writes no .env and removes nothing.
#pragma once

#include <optional>
#include <string>

#include "provision/provision.hpp"
#include "provision/server_state.hpp"

namespace server_setup::provision {

// Refused, with nothing run, while another folder's containers are in its compose project
// (`shared`), as a start is. `ending` is the window's: a close stops the run where it is, and
// what it would put back at the program's end is left there.
void update_server(const std::string& folder, Dialogs& dialogs, process::CommandRunner& runner,
                   RunObserver& observer, RunEnding& ending,
                   const std::optional<SharedProject>& shared = std::nullopt);

}  // namespace server_setup::provision
