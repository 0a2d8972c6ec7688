// A fixture that starts the built program in a fresh directory with local stand-ins for the
// hosts it reaches, and drives it from outside with real input on the test's display.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "deployment/project_name.hpp"
#include "process/process.hpp"
#include "support/desktop.hpp"
#include "support/fake_hosts.hpp"
#include "support/scratch.hpp"

#if !defined(SERVER_SETUP_PROGRAM) || !defined(NODE_PROGRAM) || !defined(READERS_DIR)
#error "SERVER_SETUP_PROGRAM, NODE_PROGRAM and READERS_DIR must name the program, node, readers/"
#endif

namespace server_setup::testing {

using namespace std::chrono_literals;

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest() { environment.set("LC_ALL", "C.UTF-8"); }

    void start() {
        program.emplace(SERVER_SETUP_PROGRAM, scratch.path().string(), stderr_path());
        desktop.wait_for_window();
    }
    std::string stderr_path() const { return (scratch.path() / "stderr.log").string(); }
    std::string program_stderr() const { return read_file(stderr_path()); }

    // Expects exactly this message box, and dismisses it with Return or a click on OK.
    void expect_dialog(const std::string& title, const std::string& message, bool by_keyboard) {
        Dialog shown = desktop.wait_for_dialog();
        EXPECT_EQ(shown.title, title);
        EXPECT_EQ(shown.message, message);
        if (by_keyboard) {
            desktop.key("Return");
        } else {
            desktop.click(shown.ok);
        }
        EXPECT_TRUE(desktop.wait_until([&] { return !desktop.dialog(); }));
    }

    void fill(const std::string& label, const std::string& text) {
        desktop.click(desktop.entry_below(label));
        desktop.type(text);
    }

    // Selects all the field holds with a triple click, and types over it.
    void replace(const std::string& label, const std::string& text) {
        desktop.click(desktop.entry_below(label), 3);
        desktop.type(text);
    }

    void fill_required_secrets() {
        fill("Secret Key", "first try");
        replace("Secret Key", "k3y$1");
        fill("MongoDB Password", "p@ss:w/rd");
    }

    void submit_with_mouse() { desktop.click(desktop.with_text("Setup Server")); }

    // From the last field, Tab passes "Enable Debugging" and "Choose…" and reaches the button.
    void submit_with_keyboard() {
        desktop.click(desktop.entry_below("SMTP Port"));
        desktop.key("Tab Tab Tab space");
    }

    // What npm's dotenv, the server's reader, makes of the file: its keys and values as JSON.
    std::string dotenv_reads(const std::string& path) {
        const std::string script =
            "const [dir, file, out] = process.argv.slice(1), fs = require('fs');"
            "const parsed = require(dir + '/node_modules/dotenv').parse(fs.readFileSync(file));"
            "fs.writeFileSync(out, JSON.stringify(parsed))";
        const std::string out = (scratch.path() / "dotenv.json").string();
        if (!process::run_command({{NODE_PROGRAM, "-e", script, READERS_DIR, path, out}})
                 .succeeded()) {
            return "(node failed)";
        }
        return read_file(out);
    }

    EnvironmentOverride environment;
    ScratchDirectory scratch;
    std::optional<FakeHosts> hosts{std::in_place};
    Desktop desktop;
    std::optional<RunningProgram> program;
};

inline const char* const expected_server_env =
    "PORT=1221\n"
    "SECRET_KEY='k3y$1'\n"
    "MONGO_URI=mongodb://yourUser:p%40ss%3Aw%2Frd@mongodb:27017/maindb?authSource=admin\n"
    "MONGO_INITDB_ROOT_USERNAME=yourUser\n"
    "MONGO_INITDB_ROOT_PASSWORD=p@ss:w/rd\n"
    "MONGO_DATABASE=maindb\n"
    "DEBUGGING=true\n"
    "EMAIL_SENDER=noreply@example.com\n"
    "EMAIL_USER=mailer@example.com\n"
    "EMAIL_PASS=????????\n"
    "EMAIL_SMTP_HOST=smtp.example.com\n"
    "EMAIL_SMTP_PORT=465\n";

// How often the program's main thread has gone to sleep and been woken again, so far.
inline long wakeups_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return -1;
}

// The line the setup adds after its own to the server/.env of a deployment in `folder` (absolute)
// that names no compose project.
inline std::string project_name_line(const std::filesystem::path& folder) {
    return "COMPOSE_PROJECT_NAME=" + deployment::project_name_for(folder.string()) + "\n";
}

}  // namespace server_setup::testing
