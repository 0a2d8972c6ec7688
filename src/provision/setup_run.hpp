// The setup: clones the server and admin portal repositories into the deployment's folder (or
// keeps the clones there), writes their .env files and pulls the server's images, in five
// steps.
#pragma once

#include "deployment/settings.hpp"
#include "provision/provision.hpp"

namespace server_setup::provision {

// Runs every step in order, in the settings' folder, and stops at the first that fails or is
// stopped, after its dialog.
// A command that cannot be started, or a failure writing the admin portal's file, is not
// reported here: it leaves as an exception.
void setup_server(const deployment::SetupSettings& settings, Dialogs& dialogs,
                  process::CommandRunner& runner, RunObserver& observer);

}  // namespace server_setup::provision
