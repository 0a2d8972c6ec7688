/*
 * Checks two readers of container event lines, is_state_change and trouble_in, against tables of
 * JSON text and expected answers. Each call gets one line and nothing else, so the rows don't
 * depend on their order. Lines that are broken, of another type or lacking a field are to give
 * false or nullopt rather than an exception.
 */
#include "provision/event_watch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace server_setup::provision {
namespace {

// An action may carry a detail after a colon, as "health_status: healthy" does, and still counts.
// The near misses show that part of a name is not enough: "starting" is not "start", and
// "exec_die" is not "die".
TEST(is_state_change, takes_the_container_events_that_change_what_ps_says) {
    // Compose's form, with lower-case keys. The action is spliced in unescaped, so a quote or
    // backslash in it would break the JSON.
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
        // The engine's own, as `docker events --format '{{json .}}'` prints them.
        {R"({"status":"stop","id":"4efe","Type":"container","Action":"stop","Actor":{}})", true},
        {R"({"Type":"container","Action":"health_status: unhealthy"})", true},
        {R"({"Type":"container","Action":"exec_start: /bin/true"})", false},
        {R"({"Type":"network","Action":"connect"})", false},
        {R"({"action":7,"type":"container"})", false},
        {R"({"type":"container"})", false},
        {R"(["start"])", false},
        {"start", false},
        {R"({"action":"start",)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // All rows fail at the same line below, so the trace names the one at fault.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_state_change(c.line), c.change);
    }
}

// What the watch of a new version makes of the engine's events: the service's exit and its code,
// or its turn to unhealthy; nothing for the rest, or for what is not compose's container.
TEST(trouble_in, names_a_service_that_exited_or_turned_unhealthy) {
    // The engine's form, with capitalised keys. `attributes` is raw JSON members, which lets a row
    // leave out the service or give it as a number; "}}}" closes Attributes, Actor and the event.
    auto event = [](const std::string& action, const std::string& attributes) {
        return R"({"Type":"container","Action":")" + action +
               R"(","Actor":{"ID":"4efe","Attributes":{)" + attributes + "}}}";
    };
    // Has no comma at its end, so a row adding a member brings its own: with ,"exitCode":"137" a
    // die reads "exited (137)", without it "exited".
    const std::string api = R"("com.docker.compose.service":"api")";
    struct Case {
        std::string line;
        std::optional<ServiceTrouble> trouble;
    } cases[] = {
        {event("die", api + R"(,"exitCode":"137")"), ServiceTrouble{"api", "exited (137)"}},
        {event("die", api), ServiceTrouble{"api", "exited"}},
        {event("health_status: unhealthy", api), ServiceTrouble{"api", "turned unhealthy"}},
        {event("health_status: healthy", api), std::nullopt},
        {event("start", api), std::nullopt},
        {event("die", R"("exitCode":"1")"), std::nullopt},  // no service: not compose's
        {event("die", R"("com.docker.compose.service":7)"), std::nullopt},
        {R"({"Type":"container","Action":"die"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(trouble_in(c.line), c.trouble);
    }
}

}  // namespace
}  // namespace server_setup::provision
