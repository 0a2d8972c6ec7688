// The built program's last step against a real Docker engine, compose plugin and registry,
// all private to the test run and on loopback (started by support/docker_engine.sh).
#include "support/real_docker.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/end_to_end.hpp"

#ifndef DOCKER_FIXTURE_DIR
#error "DOCKER_FIXTURE_DIR must name the folder where docker_engine.sh started the engine"
#endif

namespace server_setup::testing {
namespace {

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

class RealDockerTest : public EndToEndTest {
  protected:
    void SetUp() override {
        if (docker.unavailable()) GTEST_SKIP() << "no Docker engine: " << *docker.unavailable();
    }

    // The server repository ships a compose project on `image`, and the machine's docker runs.
    void serve_compose_project(const std::string& image) {
        hosts.reset();
        hosts.emplace("compose:" + image);
        hosts->use_real_docker();
    }

    // What `docker compose config` makes of the project in `directory`: each key of the service's
    // environment (its env_file) and of its labels (interpolated from .env), one KEY=value line
    // each, sorted by key, with the "$$" of compose's output read back as the "$" it stands for.
    std::string compose_reads(const std::string& directory) {
        const std::string script =
            "const [dir, out] = process.argv.slice(1), fs = require('fs');"
            "const run = require('child_process').execFileSync;"
            "const json = run('docker', ['compose', 'config', '--format', 'json'], {cwd: dir});"
            "const api = JSON.parse(json).services.api, text = [];"
            "for (const part of ['environment', 'labels']) {"
            "  text.push(part + ':');"
            "  for (const key of Object.keys(api[part]).sort())"
            "    text.push(key + '=' + api[part][key].replaceAll('$$', '$'));"
            "}"
            "fs.writeFileSync(out, text.join('\\n') + '\\n')";
        const std::string out = (scratch.path() / "compose.txt").string();
        if (!process::run_command({{NODE_PROGRAM, "-e", script, directory, out}}).succeeded()) {
            return "(compose config failed)";
        }
        return read_file(out);
    }

    RealDocker docker{DOCKER_FIXTURE_DIR};
};

const char* const typed_settings =
    "DEBUGGING=true\n"
    "EMAIL_PASS=m\xC3\xA4il\"pw\n"
    "EMAIL_SENDER=noreply@example.com\n"
    "EMAIL_SMTP_HOST=smtp.example.com\n"
    "EMAIL_SMTP_PORT=465\n"
    "EMAIL_USER=mailer@example.com\n"
    "MONGO_DATABASE=ops#1\n"
    "MONGO_INITDB_ROOT_PASSWORD=p@ss'w0rd#1\n"
    "MONGO_INITDB_ROOT_USERNAME=yourUser\n"
    "MONGO_URI=mongodb://yourUser:p%40ss%27w0rd%231@mongodb:27017/ops%231?authSource=admin\n"
    "PORT=1221\n"
    "SECRET_KEY=s3cr$t#`k`\n";

TEST_F(RealDockerTest, a_complete_form_pulls_the_image_and_compose_reads_every_value_as_typed) {
    serve_compose_project(docker.image());
    docker.remove_image(docker.image());
    start();
    fill("Secret Key", "s3cr$t#`k`");
    fill("MongoDB Password", "p@ss'w0rd#1");
    replace("MongoDB Database", "ops#1");
    const std::string mail_password = "m\xC3\xA4il\"pw";
    desktop.put_on_clipboard(mail_password);
    Widget field = desktop.entry_below("Email Password");
    desktop.click(field, 3);
    desktop.key("ctrl+v");  // our event loop must turn to hand the clipboard over
    EXPECT_TRUE(desktop.wait_until([&] { return desktop.content_of(field) == mail_password; }));
    desktop.click(desktop.with_text("Enable Debugging"));
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    const std::string pane =
        desktop.ask({".scroll.canvas.content.run.output", "get", "1.0", "end-1c"});
    // compose's own lines, as it pulled the one layer of the service's image
    EXPECT_NE(pane.find("Pull complete"), std::string::npos) << pane;
    EXPECT_NE(pane.find("api Pulled"), std::string::npos) << pane;

    EXPECT_TRUE(docker.has_image(docker.image()));
    // The project's name is compose's own setting, in the environment of each service too.
    EXPECT_EQ(compose_reads("server"), "environment:\n" +
                                           project_name_line(std::filesystem::current_path()) +
                                           typed_settings + "labels:\n" + typed_settings);
}

// compose's layer events move the bar within the pull's share (64 to 100) while it pulls.
TEST_F(RealDockerTest, the_bar_follows_the_layers_of_a_real_pull) {
    serve_compose_project(docker.layered_image());
    start();
    desktop.ask({"trace", "add", "variable", "::run_progress", "write",
                 "apply {args {lappend ::bar_values $::run_progress}}"});
    fill_required_secrets();
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    std::set<int> within_the_pull;
    std::vector<int> values;
    for (const std::string& value : split_words(desktop.ask({"set", "::bar_values"}))) {
        values.push_back(std::stoi(value));
        if (values.back() > 64 && values.back() < 100) within_the_pull.insert(values.back());
    }
    EXPECT_GE(within_the_pull.size(), 2u) << desktop.ask({"set", "::bar_values"});
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(docker.has_image(docker.layered_image()));
    docker.remove_image(docker.layered_image());
}

TEST_F(RealDockerTest, a_pull_that_fails_is_reported_by_its_step_and_leaves_both_files) {
    struct Case {
        const char* name;
        std::string image;
        const char* reason;  // compose's, on standard error
    } cases[] = {
        {"the image is absent", docker.registry() + "/server-setup/absent:1", "not found"},
        {"the registry is down", unused_loopback_address() + "/server-setup/fixture:1",
         "connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("server");
        std::filesystem::remove_all("admin-portal");
        serve_compose_project(c.image);
        start();
        fill_required_secrets();
        desktop.click(desktop.with_text("Enable Debugging"));
        submit_with_mouse();
        expect_dialog("Error", "Failed to pull Docker images", false);
        EXPECT_NE(program_stderr().find(c.reason), std::string::npos) << program_stderr();
        EXPECT_EQ(read_file("server/.env"),
                  expected_server_env + project_name_line(std::filesystem::current_path()));
        EXPECT_EQ(read_file("admin-portal/.env"), "API_BASE_URL=https://www.example.com\n");
        EXPECT_FALSE(docker.has_image(c.image));
        desktop.close_window();
        EXPECT_EQ(program->wait_for_exit(20s), 0);
    }
}

// A deployment of the runnable project, set up through the form, and taken down again after.
class RealServerTest : public RealDockerTest {
  protected:
    void TearDown() override {
        if (!std::filesystem::exists(scratch.path() / "server" / "compose.yaml")) return;
        process::run_command({{"docker", "compose", "down", "--timeout", "0"},
                              (scratch.path() / "server").string()});
    }

    void set_up(const std::string& kind) { set_up_on(kind, docker.busybox_image()); }
    void set_up_on(const std::string& kind, const std::string& image) {
        hosts.reset();
        hosts.emplace(kind + ":" + image);
        hosts->use_real_docker();
        start();
        fill_required_secrets();
        submit_with_mouse();
        expect_dialog("Success", "Server setup completed successfully!", false);
    }

    std::string shown_state() {
        return desktop.ask({".scroll.canvas.content.server.line.state", "cget", "-text"});
    }
    bool state_becomes(const std::string& text, std::chrono::milliseconds bound = 30s) {
        bool shown = desktop.wait_until([&] { return shown_state() == text; }, bound);
        if (!shown) ADD_FAILURE() << "the state shows: " << shown_state();
        return shown;
    }
    std::string pane() {
        return desktop.ask({".scroll.canvas.content.run.output", "get", "1.0", "end-1c"});
    }
    // The container compose names after the deployment's own project.
    static std::string container(const std::string& service) {
        return deployment::project_name_for(std::filesystem::current_path().string()) + "-" +
               service + "-1";
    }
};

TEST_F(RealServerTest, start_server_waits_until_healthy_and_stop_server_stops_every_service) {
    set_up("services");
    ASSERT_TRUE(state_becomes("Not running."));
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Success", "The server is running.", false);
    EXPECT_EQ(desktop.ask({"set", "::run_progress"}), "100");
    EXPECT_NE(pane().find("Container " + container("api") + "  Healthy"), std::string::npos)
        << pane();
    ASSERT_TRUE(state_becomes("api healthy, mongodb running"));

    desktop.click(desktop.with_text("Stop Server"));
    desktop.click(desktop.wait_for_dialog().button("Yes"));
    EXPECT_TRUE(desktop.wait_until([&] {
        return desktop.ask({".scroll.canvas.content.run.step", "cget", "-text"}) == "Done";
    }));
    EXPECT_FALSE(desktop.dialog());
    // Their PID 1 ignores TERM: compose kills them after their grace.
    EXPECT_TRUE(state_becomes("api exited (137), mongodb exited (137)"));
    EXPECT_EQ(desktop.ask({".scroll.canvas.content.server.line.stop", "instate", "disabled"}), "1");
}

TEST_F(RealServerTest, a_service_that_exits_fails_the_start_and_shows_its_last_lines) {
    set_up("failing");
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Error", "Failed to start the server", false);
    const std::string shown = pane();
    const std::size_t heading = shown.find("Last lines of worker:\n");
    ASSERT_NE(heading, std::string::npos) << shown;
    EXPECT_NE(shown.find("no database at mongodb:27017", heading), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Last lines of api:"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Last lines of mongodb:"), std::string::npos) << shown;
    EXPECT_TRUE(state_becomes("api healthy, mongodb running, worker exited (3)"));
}

// compose's reason in the pane and, first line only, in the state, where ps needs the file: ps of
// a project named in .env reads no compose file.
TEST_F(RealServerTest, a_compose_file_that_compose_rejects_fails_the_start_with_its_reason) {
    set_up("services");
    ASSERT_TRUE(state_becomes("Not running."));
    std::ofstream("server/compose.yaml") << "services:\n  api: [\n";
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Error", "Failed to start the server", false);
    const std::string reason = "yaml: line 2: did not find expected node content";
    EXPECT_NE(pane().find(reason), std::string::npos) << pane();
    EXPECT_TRUE(state_becomes("Not running."));

    // A deployment set up before its file named the project.
    std::string env = read_file("server/.env");
    env.erase(env.find("COMPOSE_PROJECT_NAME="));
    write_file("server/.env", env);
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Error", "Failed to start the server", false);
    // The state keeps the end of compose's reason where three lines cannot hold the whole.
    EXPECT_TRUE(desktop.wait_until([&] {
        const std::string state = shown_state();
        const size_t cut = state.rfind("\u2026 ");
        const std::string end = cut == std::string::npos ? state : state.substr(cut + 4);
        return state.starts_with("Docker did not answer: ") && end.size() >= 7 &&
               reason.ends_with(end);
    })) << shown_state();
}

// The ids of the containers whose project's working folder is `server_dir`.
std::string container_ids(const std::filesystem::path& server_dir,
                          const std::filesystem::path& out) {
    process::run_command({{"sh", "-c",
                           "docker ps -q --no-trunc --filter \"label=com.docker.compose.project."
                           "working_dir=$1\" | sort > \"$2\"",
                           "sh", server_dir.string(), out.string()}});
    return read_file(out);
}

// Two deployments set up before their files named a project are both compose's project
// "server": the row shows only this folder's containers and names the other folder, and Start
// Server runs nothing. A setup then names this one's own project: its start leaves the other's
// containers as they are, and the watch follows it under its new name.
TEST_F(RealServerTest, a_project_shared_with_another_folder_is_never_started_over) {
    set_up("services");
    desktop.close_window();
    ASSERT_EQ(program->wait_for_exit(20s), 0);
    std::string env = read_file("server/.env");
    env.erase(env.find("COMPOSE_PROJECT_NAME="));
    write_file("server/.env", env);
    const std::filesystem::path other = std::filesystem::canonical(scratch.path()) / "other";
    std::filesystem::create_directories(other / "server");
    std::filesystem::copy_file("server/compose.yaml", other / "server" / "compose.yaml");
    write_file(other / "server" / ".env", env);
    auto in_other = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"docker", "compose"});
        return process::run_command({words, (other / "server").string()}).succeeded();
    };
    ASSERT_TRUE(in_other({"up", "--detach", "--wait"}));
    const std::filesystem::path ids = scratch.path() / "ids";
    const std::string others = container_ids(other / "server", ids);
    ASSERT_NE(others, "");

    start();
    EXPECT_TRUE(state_becomes("Not running; the project name \"server\" is also used by " +
                              other.string()));
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Error", "Another deployment uses this server's compose project name.", false);
    EXPECT_NE(pane().find(other.string()), std::string::npos) << pane();

    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    EXPECT_NE(read_file("server/.env").find(project_name_line(std::filesystem::current_path())),
              std::string::npos);
    ASSERT_TRUE(state_becomes("Not running."));
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Success", "The server is running.", false);
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
    EXPECT_EQ(container_ids(other / "server", ids), others);
    ASSERT_TRUE(process::run_command({{"docker", "stop", "--time", "0", container("mongodb")}})
                    .succeeded());
    EXPECT_TRUE(state_becomes("api healthy, mongodb exited (137)"));
    EXPECT_TRUE(in_other({"down", "--timeout", "0"}));
}

// The api's health check runs every second and changes nothing: once the row knows the
// project, the engine sends the program none of its exec events, and nothing wakes it.
TEST_F(RealServerTest, health_checks_that_change_nothing_wake_nothing) {
    set_up("services");
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Success", "The server is running.", false);
    ASSERT_TRUE(state_becomes("api healthy, mongodb running"));
    desktop.ask({"focus", "-force", desktop.with_text("Setup Server").path});
    desktop.wait_until([] { return false; }, 1500ms);  // the question, the read after the run
    const long before = wakeups_of(program->pid());
    desktop.wait_until([] { return false; }, 6s);
    EXPECT_EQ(wakeups_of(program->pid()) - before, 0);
    // The watch still sees a change.
    ASSERT_TRUE(process::run_command({{"docker", "stop", "--time", "0", container("mongodb")}})
                    .succeeded());
    EXPECT_TRUE(state_becomes("api healthy, mongodb exited (137)"));
}

// No press: the watch sees the container stop, and the state is read again.
TEST_F(RealServerTest, a_container_stopped_outside_the_program_shows_in_the_state) {
    set_up("services");
    desktop.click(desktop.with_text("Start Server"));
    expect_dialog("Success", "The server is running.", false);
    ASSERT_TRUE(state_becomes("api healthy, mongodb running"));
    ASSERT_TRUE(process::run_command({{"docker", "stop", "--time", "0", container("mongodb")}})
                    .succeeded());
    EXPECT_TRUE(state_becomes("api healthy, mongodb exited (137)"));
}

// A deployment of the runnable project, started healthy, that Update Server brings to what the
// test pushes.
class RealUpdateTest : public RealServerTest {
  protected:
    void set_up_running(const std::string& image) {
        set_up_on("services", image);
        desktop.click(desktop.with_text("Start Server"));
        expect_dialog("Success", "The server is running.", false);
        ASSERT_TRUE(state_becomes("api healthy, mongodb running"));
    }

    void update_and_expect(const std::string& title, const std::string& message) {
        desktop.click(desktop.with_text("Update Server"));
        desktop.click(desktop.wait_for_dialog().button("Yes"));
        Dialog shown = desktop.wait_for_dialog(360s);
        EXPECT_EQ(shown.title, title);
        EXPECT_EQ(shown.message, message);
        desktop.click(shown.ok);
        EXPECT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    }

    // The server's compose file of the last commit with `from` replaced by `to`, pushed.
    void push_compose_change(const std::string& subject, const std::string& from,
                             const std::string& to) {
        push_compose_changes(subject, {{from, to}});
    }
    // The same with each (from, to) of `changes`, in their order.
    void push_compose_changes(const std::string& subject,
                              const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string compose = read_file("server/compose.yaml");
        for (const auto& [from, to] : changes) {
            const size_t at = compose.find(from);
            ASSERT_NE(at, std::string::npos) << compose;
            compose.replace(at, from.size(), to);
        }
        std::string format;
        for (char c : compose) format += c == '%' ? std::string("%%") : std::string(1, c);
        hosts->push_commit("server", subject, {{"compose.yaml", format}});
    }

    std::string inspect(const std::string& container_name, const std::string& format) {
        const std::filesystem::path out = scratch.path() / "inspected";
        process::run_command({{"sh", "-c", "docker inspect --format \"$1\" \"$2\" > \"$3\"", "sh",
                               format, container_name, out.string()}});
        std::string text = read_file(out);
        return text.substr(0, text.find('\n'));
    }

    std::string step_label() {
        return desktop.ask({".scroll.canvas.content.run.step", "cget", "-text"});
    }
    // Whether a container of the deployment's project is named `name` (all states).
    bool container_exists(const std::string& name) {
        const std::filesystem::path out = scratch.path() / "named";
        process::run_command({{"sh", "-c", "docker ps -a -q --filter \"name=^/$1$\" > \"$2\"", "sh",
                               name, out.string()}});
        return !read_file(out).empty();
    }
    // The names of the project's containers, sorted: compose leaves a renamed one
    // ("a491c686a8e0_…-api-1") where its recreate was cut.
    std::string container_names() {
        const std::filesystem::path out = scratch.path() / "names";
        process::run_command(
            {{"sh", "-c",
              "docker ps -a --format '{{.Names}}' --filter \"label=com.docker.compose.project=$1\" "
              "| sort > \"$2\"",
              "sh", deployment::project_name_for(std::filesystem::current_path().string()),
              out.string()}});
        return read_file(out);
    }

    std::string head() {
        const std::filesystem::path out = scratch.path() / "head";
        process::run_command(
            {{"sh", "-c", "git -C server rev-parse HEAD > \"$1\"", "sh", out.string()}});
        return read_file(out);
    }
};

TEST_F(RealUpdateTest, an_update_with_a_changed_service_comes_up_healthy_on_it) {
    set_up_running(docker.busybox_image());
    push_compose_change(
        "Label the api", "    stop_grace_period: 1s\n    command",
        "    stop_grace_period: 1s\n    labels:\n      version: \"2\"\n    command");
    update_and_expect("Success", "The server is updated and running.");
    EXPECT_EQ(inspect(container("api"), "{{index .Config.Labels \"version\"}}"), "2");
    EXPECT_NE(pane().find("server: 1 new commit ("), std::string::npos) << pane();
    EXPECT_NE(pane().find("  Label the api\n"), std::string::npos) << pane();
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
}

TEST_F(RealUpdateTest, an_update_whose_service_turns_unhealthy_is_undone_and_the_old_one_runs) {
    set_up_running(docker.busybox_image());
    const std::string before = head();
    push_compose_change("Check the wrong file", "\"test\", \"-e\", \"/tmp/ok\"",
                        "\"test\", \"-e\", \"/tmp/never\"");
    update_and_expect(
        "Error", "The new version did not come up; the server runs the version it ran before.");
    EXPECT_EQ(head(), before);
    EXPECT_NE(pane().find("Last lines of api:"), std::string::npos) << pane();
    EXPECT_NE(inspect(container("api"), "{{json .Config.Healthcheck.Test}}").find("/tmp/ok"),
              std::string::npos);
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
}

// The new version adds a service and never gets healthy: the version before runs again, without
// the container of the service that only the new one has.
TEST_F(RealUpdateTest, an_undone_update_leaves_no_container_of_a_service_it_added) {
    set_up_running(docker.busybox_image());
    push_compose_changes(
        "Add a service, check the wrong file",
        {{"\"test\", \"-e\", \"/tmp/ok\"", "\"test\", \"-e\", \"/tmp/never\""},
         {"  mongodb:\n", "  extra:\n    image: " + docker.busybox_image() +
                              "\n    network_mode: none\n    stop_grace_period: 1s\n    command: "
                              "[\"/bin/busybox\", \"sleep\", \"600\"]\n  mongodb:\n"}});
    update_and_expect(
        "Error", "The new version did not come up; the server runs the version it ran before.");
    EXPECT_FALSE(container_exists(container("extra"))) << container_names();
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
}

// A version that comes up healthy and exits a few seconds later has not come up.
TEST_F(RealUpdateTest, a_new_version_that_exits_soon_after_its_start_is_undone) {
    set_up_running(docker.busybox_image());
    push_compose_change("Exit after five seconds", "exec /bin/busybox sleep 600",
                        "/bin/busybox sleep 5; exit 5");
    update_and_expect(
        "Error", "The new version did not come up; the server runs the version it ran before.");
    EXPECT_NE(pane().find("api exited (5) within 10 s of its start."), std::string::npos) << pane();
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
    EXPECT_EQ(inspect(container("api"), "{{json .Config.Cmd}}").find("exit 5"), std::string::npos);
}

// Stop while compose recreates the containers on the new version: the version before is started
// again, never left down.
TEST_F(RealUpdateTest, a_stop_during_the_new_versions_start_starts_the_version_before) {
    set_up_running(docker.busybox_image());
    // Healthy after a minute; its failing checks until then do not count.
    push_compose_changes(
        "Start slowly",
        {{"    stop_grace_period: 1s\n    command: [\"/bin/busybox\", \"sh\", \"-c\", "
          "\"/bin/busybox touch",
          "    stop_grace_period: 1s\n    labels:\n      version: \"2\"\n    command: "
          "[\"/bin/busybox\", \"sh\", \"-c\", \"/bin/busybox sleep 60; /bin/busybox touch"},
         {"      retries: 3\n", "      retries: 3\n      start_period: 120s\n"}});
    desktop.click(desktop.with_text("Update Server"));
    desktop.click(desktop.wait_for_dialog().button("Yes"));
    ASSERT_TRUE(desktop.wait_until(
        [&] {
            return step_label() == "Step 4 of 4: Restarting the server" &&
                   inspect(container("api"), "{{index .Config.Labels \"version\"}}") == "2";
        },
        120s));
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({".scroll.canvas.content.run.stop", "instate", "!disabled"}) == "1";
    }));
    desktop.click(desktop.with_text("Stop"));
    desktop.click(desktop.wait_for_dialog().button("Yes"));
    Dialog shown = desktop.wait_for_dialog(360s);
    EXPECT_EQ(shown.title, "Stopped");
    EXPECT_EQ(shown.message,
              "Updating the server was stopped; the server runs the version it ran before.");
    desktop.click(shown.ok);
    EXPECT_EQ(inspect(container("api"), "{{index .Config.Labels \"version\"}}"), "");
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
}

// A close or a signal once the undo has begun waits for the start of the version before: it
// comes up, and no container is left renamed by a recreate cut short.
TEST_F(RealUpdateTest, a_close_or_a_signal_during_the_undo_waits_for_the_version_before) {
    set_up_running(docker.busybox_image());
    push_compose_change("Check the wrong file", "\"test\", \"-e\", \"/tmp/ok\"",
                        "\"test\", \"-e\", \"/tmp/never\"");
    const std::string came_up =
        "The new version did not come up; the server runs the version it ran before.";
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "a signal" : "a close");
        if (by_signal) {
            start();
            ASSERT_TRUE(state_becomes("api healthy, mongodb running"));
        }
        desktop.click(desktop.with_text("Update Server"));
        desktop.click(desktop.wait_for_dialog().button("Yes"));
        ASSERT_TRUE(desktop.wait_until([&] { return step_label() == "Undoing the update"; }, 120s));
        if (by_signal) {
            ::kill(program->pid(), SIGTERM);
            EXPECT_EQ(program->wait_for_exit(360s), 128 + SIGTERM);
            EXPECT_NE(program_stderr().find("server_setup: " + came_up + "\n"), std::string::npos)
                << program_stderr();
        } else {
            desktop.close_window();
            Dialog shown = desktop.wait_for_dialog(360s);
            EXPECT_EQ(shown.title, "Error");
            EXPECT_EQ(shown.message, came_up);
            desktop.key("Return");
            EXPECT_EQ(program->wait_for_exit(20s), 0);
        }
        EXPECT_EQ(inspect(container("api"), "{{.State.Health.Status}}"), "healthy");
        EXPECT_NE(inspect(container("api"), "{{json .Config.Healthcheck.Test}}").find("/tmp/ok"),
                  std::string::npos);
        EXPECT_EQ(container_names(), container("api") + "\n" + container("mongodb") + "\n");
    }
}

// The logs window follows the running services without a press, and one that exited shows why.
TEST_F(RealServerTest, the_logs_window_follows_the_services_and_shows_why_one_exited) {
    set_up_on("logging", docker.busybox_image());
    ASSERT_TRUE(
        process::run_command({{"docker", "compose", "up", "--detach"}, "server"}).succeeded());
    desktop.click(desktop.with_text("Logs\u2026"));
    const std::string log = ".logs.content.log.text";
    auto shown = [&] { return desktop.ask({log, "get", "1.0", "end-1c"}); };
    auto ticks = [&] {
        std::set<std::string> seen;
        const std::string text = shown();
        for (size_t at = text.find("tick-"); at != std::string::npos;
             at = text.find("tick-", at + 1)) {
            seen.insert(text.substr(at, text.find('\n', at) - at));
        }
        return seen.size();
    };
    ASSERT_TRUE(desktop.wait_until([&] { return ticks() >= 1; }, 30s)) << shown();
    const size_t first = ticks();
    EXPECT_TRUE(desktop.wait_until([&] { return ticks() >= first + 2; }, 30s)) << shown();
    ASSERT_TRUE(desktop.wait_until([&] {
        return desktop.ask({".logs.content.top.service", "cget", "-values"}) ==
               "{All services} broken ticker";
    }));
    desktop.ask({"focus", "-force", ".logs.content.top.service"});
    desktop.key("Down Down Return");  // the list opens at "All services"; the next is "broken"
    EXPECT_TRUE(desktop.wait_until(
        [&] { return shown().find("bad config: no SECRET_KEY") != std::string::npos; }, 30s))
        << shown();
    EXPECT_EQ(shown().find("tick-"), std::string::npos) << shown();
}

// The deployment stopped and started again, or recreated (as an update recreates it), while the
// logs window follows: the pane goes on with the new lines, and no line shows twice.
TEST_F(RealServerTest, the_logs_window_goes_on_across_a_stop_and_a_recreate) {
    set_up_on("logging", docker.busybox_image());
    ASSERT_TRUE(
        process::run_command({{"docker", "compose", "up", "--detach"}, "server"}).succeeded());
    ASSERT_TRUE(desktop.wait_until(
        [&] { return shown_state().find("ticker running") != std::string::npos; }, 30s))
        << shown_state();
    desktop.click(desktop.with_text("Logs\u2026"));
    const std::string log = ".logs.content.log.text";
    auto tick_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream text(desktop.ask({log, "get", "1.0", "end-1c"}));
        for (std::string line; std::getline(text, line);) {
            if (line.find(" tick-") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    ASSERT_TRUE(desktop.wait_until([&] { return tick_lines().size() >= 2; }, 30s));
    for (const std::vector<std::string>& again :
         {std::vector<std::string>{"up", "--detach"},
          std::vector<std::string>{"up", "--detach", "--force-recreate", "ticker"}}) {
        SCOPED_TRACE(again.back());
        if (again.size() == 2) {
            ASSERT_TRUE(
                process::run_command({{"docker", "compose", "stop"}, "server"}).succeeded());
            EXPECT_TRUE(desktop.wait_until(
                [&] {
                    return desktop.ask({log, "get", "1.0", "end-1c"}).find("(the log ended") !=
                           std::string::npos;
                },
                30s));
        }
        std::vector<std::string> words{"docker", "compose"};
        words.insert(words.end(), again.begin(), again.end());
        ASSERT_TRUE(process::run_command({words, "server"}).succeeded());
        const size_t before = tick_lines().size();
        EXPECT_TRUE(desktop.wait_until([&] { return tick_lines().size() >= before + 3; }, 30s))
            << desktop.ask({log, "get", "1.0", "end-1c"});
    }
    std::vector<std::string> lines = tick_lines();
    std::sort(lines.begin(), lines.end());
    const auto twice = std::adjacent_find(lines.begin(), lines.end());
    EXPECT_EQ(twice, lines.end()) << "a line twice: " << *twice << "\n"
                                  << desktop.ask({log, "get", "1.0", "end-1c"});
}

// The new image under the same tag has its services exit at once (its entrypoint is busybox's
// false): the old id is tagged back and runs again.
TEST_F(RealUpdateTest, an_update_whose_new_image_exits_is_undone_to_the_old_image_id) {
    const std::string image =
        docker.registry() + "/server-setup/update-" + std::to_string(::getpid()) + ":1";
    auto docker_ok = [](std::vector<std::string> words) {
        words.insert(words.begin(), "docker");
        return process::run_command({words}).succeeded();
    };
    hosts->use_real_docker();
    ASSERT_TRUE(docker_ok({"pull", "-q", docker.busybox_image()}));
    ASSERT_TRUE(docker_ok({"tag", docker.busybox_image(), image}));
    ASSERT_TRUE(docker_ok({"push", "-q", image}));
    set_up_running(image);
    const std::string old_id = inspect(container("api"), "{{.Image}}");
    const std::filesystem::path root = scratch.path() / "exiting";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::copy_file("/bin/busybox", root / "bin" / "busybox");
    ASSERT_TRUE(process::run_command({{"sh", "-c",
                                       "tar -C \"$1\" -c . | docker import --change 'ENTRYPOINT "
                                       "[\"/bin/busybox\", \"false\"]' - \"$2\"",
                                       "sh", root.string(), image}})
                    .succeeded());
    ASSERT_TRUE(docker_ok({"push", "-q", image}));
    ASSERT_TRUE(docker_ok({"tag", old_id, image}));  // the engine as it was before the push
    update_and_expect(
        "Error", "The new version did not come up; the server runs the version it ran before.");
    EXPECT_EQ(inspect(container("api"), "{{.Image}}"), old_id) << pane();
    EXPECT_EQ(inspect(image, "{{.Id}}"), old_id);
    EXPECT_TRUE(state_becomes("api healthy, mongodb running"));
}

TEST_F(RealUpdateTest, an_update_with_nothing_new_recreates_no_container) {
    set_up_running(docker.busybox_image());
    const std::string api = inspect(container("api"), "{{.Id}}");
    const std::string mongodb = inspect(container("mongodb"), "{{.Id}}");
    update_and_expect("Success", "The server was already up to date; it is running.");
    EXPECT_EQ(inspect(container("api"), "{{.Id}}"), api);
    EXPECT_EQ(inspect(container("mongodb"), "{{.Id}}"), mongodb);
    EXPECT_NE(pane().find("server: no new commits\nadmin-portal: no new commits\n"),
              std::string::npos)
        << pane();
}

}  // namespace
}  // namespace server_setup::testing
