// The provisioning run: clones the server and admin portal repositories into the working
// directory, writes their .env files, pulls the server's images, and reports through Dialogs.
#pragma once

#include <string>
#include <string_view>

#include "provision/settings.hpp"

namespace server_setup::provision {

// Modal message boxes with one OK button; each call returns when the box is dismissed.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    virtual void show_info(const std::string& title, const std::string& message) = 0;
};

inline constexpr std::string_view repo_url = "https://github.com/Quorvane/server.git";
inline constexpr std::string_view portal_url = "https://github.com/Quorvane/admin-portal.git";

// The directory that cloning `url` creates: its last path segment without ".git".
std::string repo_name(std::string_view url);

// Runs every step in order and stops at the first that fails, after its error dialog. A command
// that cannot be started, or a failure writing the admin portal's file, is not reported here:
// it leaves as an exception.
void setup_server(const SetupSettings& settings, Dialogs& dialogs);

}  // namespace server_setup::provision
