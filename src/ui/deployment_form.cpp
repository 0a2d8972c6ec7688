#include "ui/deployment_form.hpp"

namespace server_setup::ui {
namespace {

// The field each setting fills; the MongoDB fields come from the settings the URI is built of.
const struct {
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
    {"Email Sender", "EMAIL_SENDER", false},
    {"Email User", "EMAIL_USER", false},
    {"Email Password", "EMAIL_PASS", false},
    {"SMTP Host", "EMAIL_SMTP_HOST", false},
    {"SMTP Port", "EMAIL_SMTP_PORT", false},
};

}  // namespace

std::string deployment_note(const provision::DeploymentSettings& deployment) {
    std::string note;
    if (!deployment.files_read.empty()) {
        note = "Settings read from " + deployment.files_read.front();
        if (deployment.files_read.size() > 1) note += " and " + deployment.files_read.back();
        note += ".";
    }
    for (const std::string& refusal : deployment.refusals) {
        if (!note.empty()) note += "\n";
        note += "Settings not read: " + refusal;
    }
    return note;
}

void fill_from_deployment(tk::Interp& interp, SetupForm& form,
                          const provision::DeploymentSettings& deployment) {
    const std::string note = deployment_note(deployment);
    const std::string label = form.scroll_container().scrollable_frame + ".deployment";
    const bool shown = interp.call({"winfo", "exists", label}) == "1";
    if (note.empty()) {
        if (shown) interp.call({"destroy", label});
        return;
    }
    for (const auto& field : field_settings) {
        const auto& settings = field.in_portal ? deployment.portal : deployment.server;
        if (auto found = settings.find(field.key); found != settings.end()) {
            form.entry(field.label).replace_text(found->second);
        } else {
            form.entry(field.label).insert_placeholder();
        }
    }
    auto debugging = deployment.server.find("DEBUGGING");
    form.set_debugging(debugging != deployment.server.end() && debugging->second == "true");
    if (shown) {
        interp.call({label, "configure", "-text", note});
        return;
    }
    const std::string content = form.scroll_container().scrollable_frame;
    interp.call({"ttk::label", label, "-text", note, "-justify", "center"});
    interp.call({"pack", label, "-after", content + ".dark_theme", "-padx", 10, "-pady",
                 tk::Obj::list({0, 5})});
}

}  // namespace server_setup::ui
