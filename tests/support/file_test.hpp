// A fixture for the tests of files the program reads and writes: a scratch directory as the
// working directory, a UTF-8 locale and the umask 022 for the test's length, and the message
// of a failure.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "support/scratch.hpp"

namespace server_setup::testing {

// What the action threw, or "(no failure)".
inline std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

class FileTest : public ::testing::Test {
  protected:
    FileTest() {
        environment.set("LC_ALL", "C.UTF-8");
        old_umask = umask(022);
    }
    ~FileTest() override { umask(old_umask); }

    ScratchDirectory scratch;
    EnvironmentOverride environment;
    mode_t old_umask;
};

}  // namespace server_setup::testing
