#include "provision/provision.hpp"

#include <exception>

#include "provision/env_format.hpp"
#include "provision/process.hpp"
#include "provision/text_file.hpp"

namespace server_setup::provision {
namespace {

bool command_succeeded(std::initializer_list<std::string> args,
                       std::optional<std::string> working_directory = std::nullopt) {
    return run_command(Command{args, std::move(working_directory)}).succeeded();
}

}  // namespace

std::string repo_name(std::string_view url) {
    std::string name(url.substr(url.rfind('/') + 1));
    for (size_t at; (at = name.find(".git")) != std::string::npos;) name.erase(at, 4);
    return name;
}

void setup_server(const SetupSettings& settings, Dialogs& dialogs) {
    if (!command_succeeded({"git", "clone", std::string(repo_url)})) {
        dialogs.show_error("Error", "Failed to clone base repository");
        return;
    }
    std::string server_dir = repo_name(repo_url);
    try {
        // Every secret of the deployment is in this file: only its owner may read it.
        write_text_file(server_dir + "/.env", server_env_text(settings), mode_t{0600});
    } catch (const std::exception& failure) {
        dialogs.show_error("Error", std::string("Error writing .env file: ") + failure.what());
        return;
    }
    if (!command_succeeded({"git", "clone", std::string(portal_url)})) {
        dialogs.show_error("Error", "Failed to set up admin portal");
        return;
    }
    write_text_file(repo_name(portal_url) + "/.env", portal_env_text(settings));
    if (!command_succeeded({"docker", "compose", "pull"}, server_dir)) {
        dialogs.show_error("Error", "Failed to pull Docker images");
        return;
    }
    dialogs.show_info("Success", "Server setup completed successfully!");
}

}  // namespace server_setup::provision
