// Opens the deployment in the folder in the form: each field whose setting a file holds shows
// that value as typed, "Enable Debugging" as the server's file has it, and a line under "Dark
// Theme" says which files the values came from and which could not be read.
#pragma once

#include "provision/env_file.hpp"
#include "ui/setup_form.hpp"

namespace server_setup::ui {

// Where the folder holds no deployment the fields stay as they are, and the line goes; where it
// holds one, a field whose setting it does not hold shows its hint.
void fill_from_deployment(tk::Interp& interp, SetupForm& form,
                          const provision::DeploymentSettings& deployment);

// What that line says, or "" when there is nothing to say.
std::string deployment_note(const provision::DeploymentSettings& deployment);

}  // namespace server_setup::ui
