#include "deployment/project_name.hpp"

#include <gtest/gtest.h>

namespace server_setup::deployment {
namespace {

// The hashes are sha256sum's of the folder's path, as printf %s gives it.
TEST(project_name, is_the_folders_name_made_valid_and_a_hash_of_its_path) {
    struct Case {
        const char* folder;
        const char* name;
    } cases[] = {
        {"/srv/site", "site-3cd320"},
        {"/srv/site/", "site-3cd320"},
        {"/srv/./site", "site-3cd320"},
        {"/home/ops/My Site!", "my-site--320b16"},
        {"/x/A_B-c", "a_b-c-36a310"},
        {"/x/__--ab", "ab-9031d0"},
        {"/x/D\xC3\xA9ploiement", "d-ploiement-36d665"},
        {"/", "deployment-8a5eda"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(project_name_for(c.folder), c.name);
        EXPECT_TRUE(is_project_name(c.name));
    }
}

TEST(project_name, compose_takes_lower_case_letters_digits_dashes_and_underscores) {
    struct Case {
        const char* name;
        bool taken;
    } cases[] = {
        {"server", true}, {"site-3f9c2a", true}, {"0_a-b", true}, {"", false},
        {"-a", false},    {"_a", false},         {"Site", false}, {"a b", false},
        {"a.b", false},   {"a/b", false},        {"a\nb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_project_name(c.name), c.taken);
    }
}

}  // namespace
}  // namespace server_setup::deployment
