/*
 * Tests the C++ side of a Tcl/Tk interpreter: text, errors and callbacks as they cross between the
 * two languages. Most tests share the fixture's `interp`, while the last builds its own, since it
 * needs the display to be missing. Tcl failures are expected as Error in C++, and C++ exceptions
 * thrown in callbacks as Tcl errors.
 */
#include "tk/interp.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/scratch.hpp"
#include "support/tk_test.hpp"
#include "ui/setup_form.hpp"

namespace server_setup::tk {
namespace {

using InterpTest = testing::TkTest;

TEST_F(InterpTest, text_crosses_both_ways_as_real_utf8) {
    struct Case {
        // The first row gives its length, 3, because a string built from the bare literal would
        // stop at the zero byte.
        std::string text;
        const char* length_in_tcl;  // Tcl 8.6 counts a character past U+FFFF as two
    } cases[] = {
        {std::string("a\0b", 3), "3"},           {"\xC3\xA9", "1"}, {"\xF0\x9F\x98\x80", "2"},
        {"[exit 1] $HOME {unbalanced \\", "28"}, {"", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        interp.set_var("probe", c.text);
        EXPECT_EQ(interp.get_var("probe"), c.text);
        EXPECT_EQ(interp.call({"set", "probe"}), c.text);
        // Measured inside Tcl, as a round trip alone would also pass if both conversions were
        // wrong in the same way. The bytes C3 A9 must count as one character, not two.
        EXPECT_EQ(interp.call({"string", "length", c.text}), c.length_in_tcl);
    }
}

TEST_F(InterpTest, a_value_passed_as_a_word_is_never_evaluated) {
    interp.call({"ttk::entry", ".e"});
    // Evaluated as a script, the brackets would set `pwned`, which the last check would find.
    interp.call({".e", "insert", 0, "[set pwned 1]$x"});
    EXPECT_EQ(interp.call({".e", "get"}), "[set pwned 1]$x");
    EXPECT_EQ(interp.call({"info", "exists", "pwned"}), "0");
}

TEST_F(InterpTest, a_failing_call_throws_the_interpreters_message) {
    try {
        interp.call({"no_such_command", "x"});
        // Reached only if the call returns without throwing.
        FAIL() << "expected an Error";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), "invalid command name \"no_such_command\"");
    }
}

TEST_F(InterpTest, callbacks_get_their_arguments_and_exceptions_become_tcl_errors) {
    std::vector<std::string> received;
    // The handle has to outlive the call below, since its end removes the command. The callback
    // gets the arguments without the command's own name.
    Command record =
        interp.create_command([&](const std::vector<std::string>& args) { received = args; });
    interp.call({record.name(), "one", "\xC3\xA9"});
    EXPECT_EQ(received, (std::vector<std::string>{"one", "\xC3\xA9"}));

    Command failing = interp.create_command(
        [](const auto&) { throw std::runtime_error("cannot run git: No such file"); });
    // Tcl's catch returns 1 for an error and stores its text in the variable named, here
    // `message`.
    EXPECT_EQ(interp.call({"catch", failing.name(), "message"}), "1");
    EXPECT_EQ(interp.get_var("message"), "cannot run git: No such file");
}

TEST_F(InterpTest, a_deleted_command_handle_removes_the_command) {
    std::string name;
    {
        Command scoped = interp.create_command([](const auto&) {});
        name = scoped.name();
        // "info commands" gives back the name while the command exists and an empty result once it
        // is gone.
        EXPECT_EQ(interp.call({"info", "commands", name}), name);
    }
    EXPECT_EQ(interp.call({"info", "commands", name}), "");
}

TEST_F(InterpTest, background_errors_go_to_standard_error_with_where_they_arose) {
    Command failing = interp.create_command(
        [](const auto&) { throw std::runtime_error("cannot run docker: No such file"); });
    // Run from the event loop, the callback has no caller to take its error, so Tcl reports it as
    // a background error. It runs in update(), after the capture has begun.
    interp.call({"after", "idle", failing.name()});
    ::testing::internal::CaptureStderr();
    update();
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("cannot run docker: No such file"), std::string::npos) << report;
    EXPECT_NE(report.find("while executing"), std::string::npos) << report;
    // Tk's own handler would open a dialog of this name.
    EXPECT_EQ(interp.call({"winfo", "exists", ".bgerror"}), "0");
}

TEST(Interp, without_a_display_tk_reports_why_and_the_program_exits_1) {
    testing::EnvironmentOverride environment;
    environment.set("DISPLAY", std::nullopt);
    // The inner catch checks the message, then throws again so that EXPECT_THROW still sees the
    // type.
    EXPECT_THROW(
        {
            try {
                Interp interp;
            } catch (const Error& failure) {
                EXPECT_NE(std::string(failure.what()).find("display"), std::string::npos);
                throw;
            }
        },
        Error);
    ::testing::internal::CaptureStderr();
    // Here the same failure must come back as an exit status with the reason on standard error,
    // not as an exception.
    EXPECT_EQ(ui::open_gui(), 1);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("display"), std::string::npos) << report;
}

}  // namespace
}  // namespace server_setup::tk
