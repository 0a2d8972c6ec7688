// Whether a folder holds a deployment that docker compose can start: a compose file under one
// of the names compose looks for, beside the .env that the setup writes.
#pragma once

#include <string>

namespace server_setup::deployment {

bool holds_deployment(const std::string& server_dir);

}  // namespace server_setup::deployment
