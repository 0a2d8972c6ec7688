// What the setup form hands to the provisioning run.
#pragma once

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
};

}  // namespace server_setup::deployment
