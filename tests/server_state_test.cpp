/*
 * Turns the text that compose's ps prints, built here by hand, into the state the program shows,
 * with no docker involved. Two helpers write one container's JSON object each: `container` without
 * labels, `labelled` with the labels that tie a container to a folder. Each test walks a table of
 * cases, passes the output through `read_project_state`, and checks the result with `describe` and
 * `any_up` or by its fields. The first two tests pass no folders and look only at `services`; the
 * last passes this folder's paths and checks the whole `ProjectState`, including the project name.
 */
#include "provision/server_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace server_setup::provision {
namespace {

// A container as compose 2.26 prints it, with the fields the reader does not take left out.
std::string container(const std::string& service, const std::string& state,
                      const std::string& health = "", int exit_code = 0) {
    // The arguments are pasted in with no JSON escaping, so a caller whose name holds a quote or a
    // control character must pass it already escaped. ("worker", "exited", "", 3) gives a Service
    // of "worker", a State of "exited", an empty Health and an ExitCode of 3. ExitCode is written
    // for running containers too, as 0, so an expected "api running" also shows that the code is
    // left out unless the container has exited.
    return R"({"Name":"server-)" + service + R"(-1","Service":")" + service + R"(","State":")" +
           state + R"(","Health":")" + health + R"(","ExitCode":)" + std::to_string(exit_code) +
           R"(,"Status":"whatever"})";
}

// The cases also fix what happens to unusable input: a line that does not parse, a value that is
// no object, or an object whose Service or State is not a string is skipped, and the other
// containers still count. A wrong type in a lesser field costs only that field: an ExitCode of "3"
// gives "job exited" without a number. Entries are sorted by service, not by their whole text,
// since "api running" comes before "api exited (1)".
TEST(server_state, reads_each_state_into_the_text_the_row_shows) {
    struct Case {
        const char* name;
        std::string output;
        std::string text;
        // True as soon as one container is running, restarting or paused, whatever its health;
        // exited, created and unknown states such as "removing" do not count. A paused api beside
        // a created db is therefore up.
        bool up;
    } cases[] = {
        {"no container", "", "Not running.", false},
        {"an empty array (older 2.x)", "[]\n", "Not running.", false},
        {"healthy", container("api", "running", "healthy") + "\n", "api healthy", true},
        {"unhealthy", container("api", "running", "unhealthy") + "\n", "api unhealthy", true},
        {"health not decided yet", container("api", "running", "starting") + "\n", "api starting",
         true},
        {"no health check", container("api", "running") + "\n", "api running", true},
        {"exited", container("worker", "exited", "", 3) + "\n", "worker exited (3)", false},
        {"exited by a signal", container("worker", "exited", "", 137) + "\n", "worker exited (137)",
         false},
        {"restarting", container("api", "restarting") + "\n", "api restarting", true},
        {"paused", container("api", "paused") + "\n", "api paused", true},
        {"created", container("api", "created") + "\n", "api created", false},
        {"a state compose may add, as it wrote it", container("api", "removing") + "\n",
         "api removing", false},
        {"lines sorted by service",
         container("worker", "exited", "", 3) + "\n" + container("api", "running", "healthy") +
             "\n" + container("mongodb", "running") + "\n",
         "api healthy, mongodb running, worker exited (3)", true},
        {"one array (older 2.x)",
         "[" + container("mongodb", "running") + "," + container("api", "exited", "", 0) + "]\n",
         "api exited (0), mongodb running", true},
        {"an array over several lines",
         "[\n  " + container("api", "paused") + ",\n  " + container("db", "created") + "\n]\n",
         "api paused, db created", true},
        {"no line break at the end", container("api", "running"), "api running", true},
        {"compose's warnings share the pipe",
         "WARN[0000] The \"X\" variable is not set. Defaulting to a blank string.\n" +
             container("api", "running") + "\n",
         "api running", true},
        {"a line that does not parse",
         "{\"Service\": \"api\", \"State\n" + container("db", "running") + "\n", "db running",
         true},
        {"values of other types",
         R"({"Service":7,"State":"running"})"
         "\n"
         R"({"Service":"api","State":["running"]})"
         "\n"
         R"({"Service":"db","State":"running","Health":false})"
         "\n"
         R"({"Service":"job","State":"exited","ExitCode":"3"})"
         "\n"
         "42\n\"text\"\nnull\n[1, 2]\n",
         "db running, job exited", true},
        {"two containers of a service saying the same are one entry",
         container("api", "running") + "\n" + container("api", "running") + "\n", "api running",
         true},
        {"two containers of a service saying different things",
         container("api", "running") + "\n" + container("api", "exited", "", 1) + "\n",
         "api running, api exited (1)", true},
        {"any character in a name, as text",
         container("a[b]$c {d} \\\"q\\\" \u00e9 \\u001b[31m", "running") + "\n",
         "a[b]$c {d} \"q\" \u00e9 \x1b[31m running", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of these containers carries labels, so they count as the project's own even though
        // no folder is given.
        ServerState state = read_project_state(c.output, {}).services;
        EXPECT_EQ(describe(state), c.text);
        EXPECT_EQ(any_up(state), c.up);
    }
}

// After a failed start, the logs shown are those of the services that are not fine.
TEST(server_state, a_service_is_fine_when_healthy_or_running_without_a_health_check) {
    struct Case {
        // The JSON object itself, with no line break after it; it also serves as the case's name
        // in a failure message.
        std::string container;
        bool fine;
    } cases[] = {
        {container("api", "running", "healthy"), true},
        {container("api", "running"), true},
        {container("api", "running", "unhealthy"), false},
        {container("api", "running", "starting"), false},
        {container("api", "exited", "", 0), false},
        {container("api", "restarting"), false},
        {container("api", "created"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        ServerState state = read_project_state(c.container, {}).services;
        // Must stop the test here, as `state[0]` on an empty state would be undefined behaviour.
        ASSERT_EQ(state.size(), 1u);
        EXPECT_EQ(state[0].fine, c.fine);
    }
}

// A container of the project "server" whose labels (in the order ps happened to give them) name
// `working_dir` as its folder.
std::string labelled(const std::string& service, const std::string& working_dir,
                     bool working_dir_first) {
    const std::string dir_label = "com.docker.compose.project.working_dir=" + working_dir;
    // The config_files label repeats the folder's path, so finding the path somewhere in the
    // labels is not enough to tell which label it belongs to.
    const std::string others =
        "com.docker.compose.service=" + service +
        ",com.docker.compose.project=server,com.docker.compose.project.config_files=" +
        working_dir + "/compose.yaml";
    // Labels are joined by bare commas, and a path may hold commas too. Placed first, the folder's
    // value ends where ",com.docker.compose.service=" begins; placed last, it runs to the end of
    // the string. Both orders are needed to cover both ways of finding that end.
    const std::string labels =
        working_dir_first ? dir_label + "," + others : others + "," + dir_label;
    return R"({"Service":")" + service + R"(","State":"running","Health":"","Project":"server",)" +
           R"("Labels":")" + labels + R"("})";
}

// Every deployment's compose file lies in a folder named "server": without a name of its own
// each one is the project "server", and ps lists the containers of all of them.
TEST(server_state, only_this_folders_containers_are_its_state) {
    // Two spellings of the same folder; a container whose label equals either one belongs here.
    // The match is on the whole path, so "/x/srv/a/server" is another folder.
    const std::vector<std::string> here{"/srv/a/server", "/real/a/server"};
    struct Case {
        const char* name;
        std::string output;
        // Another folder is shown without a final "/server": "/srv/b/server" becomes "/srv/b",
        // while "/srv/bserver" stays whole because no slash precedes the word. Only one other
        // folder is named even when there are two, as with /srv/b and /srv/c.
        std::string text;
        // Empty when only other folders' containers were found, and also for an older compose's
        // container, which counts as this folder's but has no Project field to read.
        std::string project;  // of this folder's containers
    } cases[] = {
        {"this folder's, its label first", labelled("api", "/srv/a/server", true), "api running",
         "server"},
        {"this folder's, its label last", labelled("api", "/srv/a/server", false), "api running",
         "server"},
        {"this folder as the kernel resolves it", labelled("api", "/real/a/server", true),
         "api running", "server"},
        {"a folder with a comma in its name",
         labelled("api", "/srv/b,com.x=1/server", true) + "\n" +
             labelled("db", "/srv/b,c/server", false),
         "Not running; the project name \"server\" is also used by /srv/b,c", ""},
        {"another folder only", labelled("api", "/srv/b/server", false),
         "Not running; the project name \"server\" is also used by /srv/b", ""},
        {"both, and a third",
         labelled("api", "/srv/c/server", true) + "\n" + labelled("api", "/srv/a/server", true) +
             "\n" + labelled("db", "/srv/b/server", true),
         "api running; the project name \"server\" is also used by /srv/b", "server"},
        {"a folder not named server", labelled("api", "/srv/b/compose,x", false),
         "Not running; the project name \"server\" is also used by /srv/b/compose,x", ""},
        {"a label that only ends like this folder's", labelled("api", "/x/srv/a/server", true),
         "Not running; the project name \"server\" is also used by /x/srv/a", ""},
        {"a folder whose name only ends in server", labelled("api", "/srv/bserver", false),
         "Not running; the project name \"server\" is also used by /srv/bserver", ""},
        {"a path with \",=\" in it, which starts no label", labelled("api", "/srv/b,=x", false),
         "Not running; the project name \"server\" is also used by /srv/b,=x", ""},
        {"no labels: an older compose", container("api", "running"), "api running", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectState state = read_project_state(c.output, here);
        EXPECT_EQ(describe(state), c.text);
        EXPECT_EQ(state.project, c.project);
        // Holds because every container in this table is running: the state is up exactly when
        // some container was kept as this folder's. A case with an exited container would need an
        // expected value of its own.
        EXPECT_EQ(any_up(state.services), !state.services.empty());
    }
}

}  // namespace
}  // namespace server_setup::provision
