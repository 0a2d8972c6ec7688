/*
 * Carries a deployment's settings into the form, with one table tying each form label to its
 * setting and to the half of the deployment that holds it. Filling starts with the note and the
 * fields not read, both computed from the deployment alone, and then writes the values. An empty
 * note stands for a folder with nothing to show and ends the fill before an entry changes.
 */
#include "ui/deployment_form.hpp"

namespace server_setup::ui {
namespace {

// The field each setting fills; the MongoDB fields come from the settings the URI is built of.
const struct {
    // Also what the form looks its entry up by, so a label changed here has to change in the form
    // too.
    const char* label;
    const char* key;
    bool in_portal;
} field_settings[] = {
    {"Site URL", "API_BASE_URL", true},
    {"Port", "PORT", false},
    {"Secret Key", "SECRET_KEY", false},
    {"MongoDB User", "MONGO_INITDB_ROOT_USERNAME", false},
    {"MongoDB Password", "MONGO_INITDB_ROOT_PASSWORD", false},
    {"MongoDB Database", "MONGO_DATABASE", false},
    {"Enable Debugging", "DEBUGGING", false},
    {"Email Sender", "EMAIL_SENDER", false},
    {"Email User", "EMAIL_USER", false},
    {"Email Password", "EMAIL_PASS", false},
    {"SMTP Host", "EMAIL_SMTP_HOST", false},
    {"SMTP Port", "EMAIL_SMTP_PORT", false},
};

const char* const debugging_label = "Enable Debugging";

const char* file_of(bool in_portal) {
    return in_portal ? "admin-portal/.env" : "server/.env";
}

}  // namespace

std::map<std::string, std::string> fields_not_read(
    const deployment::DeploymentSettings& deployment) {
    std::map<std::string, std::string> not_read;
    for (const auto& field : field_settings) {
        // The same key is searched in one half only, so a PORT unread in the portal's settings
        // would not mark the server's "Port".
        const auto& unread = (field.in_portal ? deployment.portal : deployment.server).unread;
        // The box has no hint to write over its setting: unticked, it writes none.
        if (unread.contains(field.key) && field.label != std::string_view(debugging_label)) {
            not_read[field.label] = file_of(field.in_portal);
        }
    }
    return not_read;
}

std::string deployment_note(const deployment::DeploymentSettings& deployment) {
    std::string note;
    if (!deployment.files_read.empty()) {
        note = "Settings read from " + deployment.files_read.front();
        // One file gives "Settings read from a.", two give "Settings read from a and b."
        if (deployment.files_read.size() > 1) note += " and " + deployment.files_read.back();
        note += ".";
    }
    std::string not_read;
    for (const auto& field : field_settings) {
        const auto& unread = (field.in_portal ? deployment.portal : deployment.server).unread;
        // "Enable Debugging" is named here as well, though fields_not_read leaves it out: the note
        // only informs.
        if (auto found = unread.find(field.key); found != unread.end()) {
            not_read += (not_read.empty() ? "Not read: " : ", ") + std::string(field.label) + " (" +
                        found->second + ")";
        }
    }
    if (!not_read.empty()) note += "\n" + not_read + ".";
    for (const std::string& refusal : deployment.refusals) {
        if (!note.empty()) note += "\n";
        note += "Settings not read: " + refusal;
    }
    return note;
}

void fill_from_deployment(SetupForm& form, const deployment::DeploymentSettings& deployment) {
    const std::string note = deployment_note(deployment);
    form.show_deployment_note(note);
    form.set_fields_not_read(fields_not_read(deployment));
    // Comes after the two calls above, so that the form gets the empty note and map in place of
    // those of a folder opened before.
    if (note.empty()) return;
    for (const auto& field : field_settings) {
        if (field.label == std::string_view(debugging_label)) continue;
        const auto& values = (field.in_portal ? deployment.portal : deployment.server).values;
        if (auto found = values.find(field.key); found != values.end()) {
            form.entry(field.label).replace_text(found->second);
        } else {
            form.entry(field.label).insert_placeholder();
        }
    }
    const auto& server = deployment.server.values;
    auto debugging = server.find("DEBUGGING");
    // Only the exact text "true" ticks the box; "True", "1" or no setting at all unticks it.
    form.set_debugging(debugging != server.end() && debugging->second == "true");
}

}  // namespace server_setup::ui
