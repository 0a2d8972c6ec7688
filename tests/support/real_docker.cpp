/*
 * Loads what the Docker fixture left in its directory and points the process at that engine.
 * Either an "unavailable" file gives a reason and nothing else is read, or the "env" file fills
 * the settings that the accessors look up and DOCKER_HOST and DOCKER_CONFIG go into the
 * environment. The image methods run the docker command, which inherits those variables, so they
 * need a constructed object.
 */
#include "support/real_docker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace server_setup::testing {
namespace {

// Image names are the fixture's own: no character in them means anything to the shell.
int docker_quietly(const std::string& arguments) {
    // The status is 0 only when docker exits with 0; a missing command and a refused request look
    // alike to the caller.
    return std::system(("docker " + arguments + " >/dev/null 2>&1").c_str());
}

}  // namespace

RealDocker::RealDocker(const std::filesystem::path& fixture_directory) {
    std::ifstream reason(fixture_directory / "unavailable");
    if (std::string line; std::getline(reason, line)) {
        unavailable_ = line;
        return;
    }
    std::ifstream env(fixture_directory / "env");
    for (std::string line; std::getline(env, line);) {
        // Splits at the first '=', so a value may hold more of them: "A=b=c" gives "A" and "b=c".
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            settings_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const char* name :
         {"DOCKER_HOST", "DOCKER_CONFIG", "REGISTRY", "IMAGE", "BUSYBOX_IMAGE"}) {
        if (!settings_.contains(name)) {
            throw std::runtime_error("the Docker fixture has not started: no " + std::string(name) +
                                     " in " + (fixture_directory / "env").string());
        }
    }
    environment_.set("DOCKER_HOST", settings_.at("DOCKER_HOST"));
    environment_.set("DOCKER_CONFIG", settings_.at("DOCKER_CONFIG"));
}

bool RealDocker::has_image(const std::string& name) const {
    return docker_quietly("image inspect " + name) == 0;
}

void RealDocker::remove_image(const std::string& name) const {
    // An absent image is no failure: rmi runs only for one that the engine has.
    if (has_image(name) && docker_quietly("rmi " + name) != 0) {
        throw std::runtime_error("cannot remove " + name);
    }
}

std::string unused_loopback_address() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in `address` is still 0 here, so the kernel picks a free one, and getsockname reads
    // back which.
    bool bound = listener != -1 &&
                 bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                 getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (listener != -1) close(listener);
    if (!bound) throw std::runtime_error("cannot bind a loopback port");
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace server_setup::testing
