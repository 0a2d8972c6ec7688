// Dialogs for benchmarks: a success passes silently, an error means the measured path went
// wrong and stops the benchmark.
#pragma once

#include <stdexcept>
#include <string>

#include "provision/provision.hpp"

class NoDialogs : public server_setup::provision::Dialogs {
  public:
    void show_error(const std::string&, const std::string& message) override {
        throw std::runtime_error("unexpected error dialog: " + message);
    }
    void show_info(const std::string&, const std::string&) override {}
};
