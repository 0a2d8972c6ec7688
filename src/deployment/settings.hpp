// What the setup form hands to the provisioning run.
#pragma once

#include <optional>
#include <string>

namespace server_setup::deployment {

// The values the setup form hands over, trimmed, in the order the run takes them.
struct SetupSettings {
    std::string port;
    std::string secret_key;
    std::string mongo_user;
    std::string mongo_password;
    std::string mongo_database;
    bool debugging = false;
    std::string email_sender;
    std::string email_user;
    std::string email_pass;
    std::string email_smtp_host;
    std::string email_smtp_port;
    std::string site_url;
    // Where the deployment goes: an absolute path, or empty for the working directory.
    std::string folder = {};
    // The compose project that the server row last found this deployment's containers in, ""
    // for none: a server/.env without a project name of its own gets this one, so that a server
    // set up before the file held one stays this deployment's. Unknown (the row has no answer
    // yet, or docker gave none), the file is left without a name rather than given a new one.
    std::optional<std::string> running_project = std::string();
};

}  // namespace server_setup::deployment
