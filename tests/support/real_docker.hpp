// The private Docker engine and registry that docker_engine.sh started for this build, made
// the environment's (DOCKER_HOST, DOCKER_CONFIG with the compose plugin) for the object's life.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/scratch.hpp"

namespace server_setup::testing {

class RealDocker {
  public:
    explicit RealDocker(const std::filesystem::path& fixture_directory);

    // Why there is no engine to use, as the fixture found it; nullopt when there is one.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // An image in the registry, removed from the engine when the fixture started.
    const std::string& image() const { return settings_.at("IMAGE"); }
    // An image of three layers of 4 MB each, in the registry and not in the engine.
    const std::string& layered_image() const { return settings_.at("LAYERED_IMAGE"); }
    // A runnable image of Debian's static busybox at /bin/busybox, in the registry and not in
    // the engine.
    const std::string& busybox_image() const { return settings_.at("BUSYBOX_IMAGE"); }
    // host:port of the registry.
    const std::string& registry() const { return settings_.at("REGISTRY"); }

    bool has_image(const std::string& name) const;
    void remove_image(const std::string& name) const;

  private:
    std::map<std::string, std::string> settings_;
    std::optional<std::string> unavailable_;
    EnvironmentOverride environment_;
};

// host:port on loopback where nothing listens: a port just bound and let go.
std::string unused_loopback_address();

}  // namespace server_setup::testing
