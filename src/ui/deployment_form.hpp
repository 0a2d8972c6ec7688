// Opens the deployment in the folder in the form: each field whose setting a file holds shows
// that value as typed, "Enable Debugging" as the server's file has it, and a line under "Dark
// Theme" says which files the values came from, which settings and files could not be read.
#pragma once

#include <map>
#include <string>

#include "deployment/env_file.hpp"
#include "ui/setup_form.hpp"

namespace server_setup::ui {

// Where the folder holds no deployment the fields stay as they are, and the line goes; where it
// holds one, a field whose setting it does not hold shows its hint. A field whose setting is
// there but not read keeps the press from writing its hint over it.
void fill_from_deployment(SetupForm& form, const deployment::DeploymentSettings& deployment);

// What that line says, or "" when there is nothing to say.
std::string deployment_note(const deployment::DeploymentSettings& deployment);

// The text fields whose setting a file holds but that could not be read, each with that file.
std::map<std::string, std::string> fields_not_read(
    const deployment::DeploymentSettings& deployment);

}  // namespace server_setup::ui
