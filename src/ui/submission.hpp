// What the form makes of its fields' texts when "Setup Server" is pressed: the first refusal,
// in the order the form promises, or the trimmed settings for the provisioning run.
#pragma once

#include <map>
#include <string>
#include <variant>

#include "deployment/settings.hpp"

namespace server_setup::ui {

// Every text field's content, by label, as its entry holds it.
using FieldTexts = std::map<std::string, std::string>;

// The error dialog's message: the field's label and why, "Port cannot be empty." say.
struct Refusal {
    std::string message;
};

// Needs a text for every field; throws std::out_of_range for a label it lacks.
std::variant<Refusal, deployment::SetupSettings> check_submission(const FieldTexts& texts,
                                                                  bool debugging);

}  // namespace server_setup::ui
