// The compose project name a deployment's server/.env gives it: every deployment has its compose
// file in a folder named "server", and without a name of its own compose makes each of them
// project "server", sharing their containers and volumes.
#pragma once

#include <string>
#include <string_view>

namespace server_setup::deployment {

inline constexpr std::string_view project_name_key = "COMPOSE_PROJECT_NAME";

// The folder's own name, lower-cased, each run of characters outside a-z, 0-9, "_" and "-" made
// one "-", leading "-" and "_" dropped ("deployment" when nothing is left), then "-" and six hex
// digits of the SHA-256 of `absolute_folder`: "site-3f9c2a". Unique without asking the engine.
std::string project_name_for(const std::string& absolute_folder);

// Whether compose takes `name` as a project name as it is: a-z, 0-9, "_" and "-", starting with
// a letter or a digit.
bool is_project_name(std::string_view name);

}  // namespace server_setup::deployment
