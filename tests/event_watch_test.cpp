#include "provision/event_watch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace server_setup::provision {
namespace {

TEST(is_state_change, takes_the_container_events_that_change_what_ps_says) {
    auto event = [](const std::string& action, const std::string& type = "container") {
        return R"({"action":")" + action + R"(","attributes":{"name":"server-api-1"},)" +
               R"("id":"4efe24d9","service":"api","type":")" + type + R"("})";
    };
    struct Case {
        std::string line;
        bool change;
    } cases[] = {
        {event("create"), true},
        {event("start"), true},
        {event("restart"), true},
        {event("die"), true},
        {event("kill"), true},
        {event("stop"), true},
        {event("pause"), true},
        {event("unpause"), true},
        {event("destroy"), true},
        {event("health_status: healthy"), true},
        {event("health_status: unhealthy"), true},
        {event("exec_create: /bin/busybox test -e /tmp/ok"), false},
        {event("exec_start: /bin/busybox test -e /tmp/ok"), false},
        {event("exec_die"), false},
        {event("attach"), false},
        {event("starting"), false},
        {event("start", "network"), false},
        {R"({"action":"start"})", true},  // no type: compose's events are the containers'
        {R"({"action":7,"type":"container"})", false},
        {R"({"type":"container"})", false},
        {R"(["start"])", false},
        {"start", false},
        {R"({"action":"start",)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_state_change(c.line), c.change);
    }
}

}  // namespace
}  // namespace server_setup::provision
