// An X server of the test's own (Xvfb) at a dpi it chooses, made the environment's display for
// the object's life. It requires xauth cookies, as xvfb-run's does, since Tk's send refuses a
// server without access control.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "support/scratch.hpp"

namespace server_setup::testing {

class VirtualDisplay {
  public:
    explicit VirtualDisplay(int dpi);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  private:
    void start(int dpi);
    void stop();

    std::filesystem::path directory_;
    pid_t server_ = -1;
    EnvironmentOverride environment_;
};

}  // namespace server_setup::testing
