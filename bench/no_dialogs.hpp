// Dialogs for benchmarks: a success passes silently, an error means the measured path went
// wrong and stops the benchmark. An observer that is told nothing it keeps.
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
    void show_warning(const std::string&, const std::string& message) override {
        throw std::runtime_error("unexpected warning dialog: " + message);
    }
};

class NoObserver : public server_setup::provision::RunObserver {
  public:
    void step_started(int, int, std::string_view) override {}
    void task_started(std::string_view) override {}
    void progress(int) override {}
    void command_started(bool) override {}
    void command_output(std::string_view) override {}
    void command_ended() override {}
    void run_ended(std::string_view) override {}
};
