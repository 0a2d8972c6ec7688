#include "ui/deployment_form.hpp"

#include <gtest/gtest.h>

namespace server_setup::ui {
namespace {

// The line under "Dark Theme": which files the values came from, and which were refused.
TEST(deployment_note, names_the_files_read_and_those_refused) {
    struct Case {
        std::vector<std::string> read;
        std::vector<std::string> refused;
        const char* note;
    } cases[] = {
        {{}, {}, ""},
        {{"server/.env", "admin-portal/.env"},
         {},
         "Settings read from server/.env and admin-portal/.env."},
        {{"admin-portal/.env"}, {}, "Settings read from admin-portal/.env."},
        {{"admin-portal/.env"},
         {"Not a regular file: 'server/.env'"},
         "Settings read from admin-portal/.env.\nSettings not read: Not a regular file: "
         "'server/.env'"},
        {{},
         {"Larger than 64 KiB: 'server/.env'"},
         "Settings not read: Larger than 64 KiB: 'server/.env'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        provision::DeploymentSettings deployment;
        deployment.files_read = c.read;
        deployment.refusals = c.refused;
        EXPECT_EQ(deployment_note(deployment), c.note);
    }
}

}  // namespace
}  // namespace server_setup::ui
