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
        deployment::DeploymentSettings deployment;
        deployment.files_read = c.read;
        deployment.refusals = c.refused;
        EXPECT_EQ(deployment_note(deployment), c.note);
    }
}

// Settings found but not read are named by their fields, in the form's order, after the files;
// one no field shows is not named, and the box's is named but has no hint to guard.
TEST(deployment_note, names_each_field_whose_setting_was_not_read) {
    deployment::DeploymentSettings deployment;
    deployment.files_read = {"server/.env", "admin-portal/.env"};
    deployment.server.unread = {{"MONGO_INITDB_ROOT_USERNAME", "not UTF-8"},
                                {"EMAIL_PASS", "holds a line break"},
                                {"DEBUGGING", "not UTF-8"},
                                {"REDIS_URL", "not UTF-8"}};
    deployment.portal.unread = {{"API_BASE_URL", "not UTF-8"}};
    deployment.refusals = {"Larger than 64 KiB: 'x'"};
    EXPECT_EQ(deployment_note(deployment),
              "Settings read from server/.env and admin-portal/.env.\nNot read: Site URL (not "
              "UTF-8), MongoDB User (not UTF-8), Enable Debugging (not UTF-8), Email Password "
              "(holds a line break).\nSettings not read: Larger than 64 KiB: 'x'");
    EXPECT_EQ(fields_not_read(deployment), (std::map<std::string, std::string>{
                                               {"Site URL", "admin-portal/.env"},
                                               {"MongoDB User", "server/.env"},
                                               {"Email Password", "server/.env"},
                                           }));
}

}  // namespace
}  // namespace server_setup::ui
