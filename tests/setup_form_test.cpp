/*
 * Drives the setup form through synthetic focus, typing and clicks on a real Tk window, and checks
 * what the user sees and what reaches the run. The fixture builds the form on its Tk base's
 * interpreter, with dialogs that are recorded and a run callback that stores the settings it is
 * given. A test fills fields by label, presses the button and then looks at both records: a
 * refused submission leaves a dialog, an accepted one leaves a run. Geometry is read back after
 * update(), once Tk has laid the window out. Further suites repeat layout checks on virtual
 * displays of other densities, which must exist before the interpreter opens its window.
 */
#include "ui/setup_form.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "support/recording_dialogs.hpp"
#include "support/scratch.hpp"
#include "support/tk_test.hpp"
#include "support/virtual_display.hpp"
#include "ui/deployment_form.hpp"
#include "ui/themes.hpp"

namespace server_setup::ui {
namespace {

using deployment::SetupSettings;
using testing::ShownDialog;

// U+00A0, and below it U+3000, in UTF-8. Both are blanks outside ASCII, so trimming that looks at
// single ASCII bytes would take them for content and let a blank field pass.
const char* const nbsp = "\xC2\xA0";
const char* const ideographic_space = "\xE3\x80\x80";

// Holds one form with its recorded dialogs and runs. A test changes what happens inside a run by
// setting during_run before it submits.
class SetupFormTest : public testing::TkTest {
  protected:
    // The settings are stored before during_run is called, so a run that throws or presses the
    // button again is still counted. LC_ALL is set only after the form is built, which is early
    // enough because the form looks at the locale when it is submitted.
    SetupFormTest()
        : form(interp, dialogs, [this](const SetupSettings& s, auto&, auto&) {
              runs.push_back(s);
              // Empty unless a test sets it; calling an empty std::function would throw.
              if (during_run) during_run();
          }) {
        environment.set("LC_ALL", "C.UTF-8");
        update();
        submit_button = find_by_text(".", "Setup Server");
    }

    // The widget a user would pick by its text.
    std::string find_by_text(const std::string& parent, const std::string& text) {
        // The search goes depth first and compares each child before its own descendants, so the
        // first match in that order wins. The parent itself is not compared, and an empty result
        // means that nothing below it carries the text.
        std::string children = interp.call({"winfo", "children", parent});
        int count = std::stoi(interp.call({"llength", children}));
        for (int i = 0; i < count; ++i) {
            std::string child = interp.call({"lindex", children, i});
            // Widgets without a -text option make cget fail, so the question goes through catch.
            // "0" is Tcl's code for success, and only then does the variable hold this widget's
            // text rather than an error message or a stale value.
            if (interp.call({"catch", tk::Obj::list({child, "cget", "-text"}), "text"}) == "0" &&
                interp.get_var("text") == text) {
                return child;
            }
            std::string found = find_by_text(child, text);
            if (!found.empty()) return found;
        }
        return "";
    }

    // Replaces whatever the field holds. The focus comes first because it clears a placeholder
    // still on show; the delete then removes a value typed earlier, which the focus leaves in
    // place. Without both, the new text would be added to the old.
    void fill(const std::string& label, const std::string& text) {
        const std::string& path = form.entry(label).path();
        focus(path);
        interp.call({path, "delete", 0, "end"});
        type(path, text);
    }

    // With these two filled the form passes its checks. The other fields may stay untouched, as
    // their placeholders are submitted as values, for example 1221 for the port.
    void fill_valid_form() {
        fill("Secret Key", "k3y");
        fill("MongoDB Password", "pw");
    }

    void submit() { click(submit_button); }

    // Compared with the whole record, this demands exactly one dialog. A test that submits more
    // than once therefore clears dialogs.shown in between.
    std::vector<ShownDialog> errors_only(const std::string& message) {
        return {{"error", "Error", message}};
    }

    // Members are built in this order and destroyed in reverse. The form is handed dialogs and a
    // callback that uses runs and during_run, so it has to be declared after all of them.
    testing::EnvironmentOverride environment;
    testing::RecordingDialogs dialogs;
    std::vector<SetupSettings> runs;
    std::function<void()> during_run;
    SetupForm form;
    std::string submit_button;
};

TEST_F(SetupFormTest, the_window_is_titled_sized_and_resizable) {
    EXPECT_EQ(interp.call({"wm", "title", "."}), "Server Setup");
    EXPECT_EQ(interp.call({"winfo", "width", "."}), "600");
    EXPECT_EQ(interp.call({"winfo", "height", "."}), "800");
    // Tk answers with two flags, the width's and then the height's.
    EXPECT_EQ(interp.call({"wm", "resizable", "."}), "1 1");
    EXPECT_FALSE(submit_button.empty());
}

TEST_F(SetupFormTest, the_widgets_are_packed_and_configured_as_laid_out) {
    const ScrollableFrame& scroll = form.scroll_container();
    const std::string c = scroll.scrollable_frame;
    struct Setting {
        std::string path;
        const char* option;
        const char* expected;
    };
    // pack info: how each widget sits in its parent.
    const Setting packing[] = {
        {".scroll", "-padx", "10"},
        {".scroll", "-pady", "10"},
        {".scroll", "-fill", "both"},
        {".scroll", "-expand", "1"},
        {scroll.canvas, "-side", "left"},
        {scroll.canvas, "-fill", "both"},
        {scroll.canvas, "-expand", "1"},
        {scroll.scrollbar, "-side", "right"},
        {scroll.scrollbar, "-fill", "y"},
        {c + ".title", "-padx", "10"},
        {c + ".title", "-pady", "10"},
        {c + ".dark_theme", "-padx", "10"},
        {c + ".dark_theme", "-pady", "5"},
        {c + ".row0", "-fill", "x"},
        {c + ".row0", "-padx", "10"},
        {c + ".row0", "-pady", "5"},
        {c + ".row0.label", "-anchor", "w"},
        {c + ".row0.label", "-padx", "5"},
        {c + ".row0.entry", "-fill", "x"},
        {c + ".row0.entry", "-padx", "5"},
        {c + ".row0.entry", "-pady", "2"},
        {c + ".email_title", "-padx", "0"},
        {c + ".email_title", "-pady", "50 0"},
        {c + ".email", "-fill", "x"},
        {c + ".email", "-padx", "10"},
        {c + ".email", "-pady", "0"},
        {c + ".email.disclaimer", "-fill", "x"},
        {c + ".email.disclaimer", "-padx", "10"},
        {c + ".email.disclaimer", "-pady", "0"},
        {c + ".email.row6", "-fill", "x"},
        {c + ".email.row6", "-pady", "5"},
        {c + ".debugging", "-padx", "10"},
        {c + ".debugging", "-pady", "10"},
        {c + ".submit", "-padx", "10"},
        {c + ".submit", "-pady", "20"},
    };
    // pack info answers with a dict of the options in force, from which one is taken. Values come
    // back as Tcl text, so padding that differs on its two sides reads as a pair: "50 0" is 50
    // pixels above and none below.
    for (const Setting& s : packing) {
        SCOPED_TRACE(s.path + " " + s.option);
        EXPECT_EQ(interp.call({"dict", "get", interp.call({"pack", "info", s.path}), s.option}),
                  s.expected);
    }
    const Setting configuration[] = {
        {scroll.canvas, "-highlightthickness", "0"},
        {scroll.canvas, "-borderwidth", "0"},
        {c + ".title", "-font", "Arial 18 bold"},
        {c + ".email_title", "-font", "Arial 14 bold"},
        {c + ".email", "-padding", "0"},
        {c + ".email", "-text", ""},
        {c + ".email.disclaimer", "-font", "Arial 9 bold"},
        {c + ".email.disclaimer", "-wraplength", "560"},  // the line fits the 600 px window
        {c + ".email.disclaimer", "-justify", "center"},
        {c + ".email.disclaimer", "-anchor", "center"},
    };
    for (const Setting& s : configuration) {
        SCOPED_TRACE(s.path + " " + s.option);
        EXPECT_EQ(interp.call({s.path, "cget", s.option}), s.expected);
    }
}

// Under "Setup Server", before any run section: "Server", its state, then its three buttons, which
// Tab reaches after "Setup Server"; with no deployment here both are disabled.
TEST_F(SetupFormTest, the_server_row_lies_under_setup_server_with_its_buttons_right_of_the_state) {
    const std::string c = form.scroll_container().scrollable_frame;
    const ServerRow& row = form.server_row();
    update();
    // pack slaves lists the children in packing order. Cut from the last ".submit" to the end, the
    // list must hold the button and the row and nothing more, which shows both that the row comes
    // directly after the button and that no run section exists yet.
    EXPECT_EQ(interp.call({"pack", "slaves", c})
                  .substr(interp.call({"pack", "slaves", c}).rfind(c + ".submit")),
              c + ".submit " + row.path);
    EXPECT_EQ(interp.call({row.path + ".label", "cget", "-text"}), "Server");
    EXPECT_EQ(interp.call({row.state, "cget", "-text"}), "No deployment in this folder.");
    EXPECT_EQ(interp.call({row.start_button, "cget", "-text"}), "Start Server");
    EXPECT_EQ(interp.call({row.stop_button, "cget", "-text"}), "Stop Server");
    EXPECT_EQ(interp.call({row.update_button, "cget", "-text"}), "Update Server");
    // Screen coordinates, so the comparison holds even between widgets that do not share a parent.
    auto x_of = [&](const std::string& path) {
        return std::stoi(interp.call({"winfo", "rootx", path}));
    };
    EXPECT_LT(x_of(row.state), x_of(row.start_button));
    EXPECT_LT(x_of(row.start_button), x_of(row.stop_button));
    EXPECT_LT(x_of(row.stop_button), x_of(row.update_button));
    for (const std::string& button : {row.start_button, row.stop_button, row.update_button}) {
        EXPECT_EQ(interp.call({button, "instate", "disabled"}), "1");
    }
    // Tab passes disabled buttons by.
    EXPECT_EQ(interp.call({"tk_focusNext", submit_button}), c + ".dark_theme");

    // Both up and updatable are given because all three buttons must be enabled for the walk
    // below. Since tk_focusNext skips disabled widgets, reaching each button shows that it is
    // enabled as well as where it stands in the order.
    form.server_row().show(
        {.text = "api healthy", .deployment = true, .up = true, .updatable = true});
    EXPECT_EQ(interp.call({"tk_focusNext", submit_button}), row.start_button);
    EXPECT_EQ(interp.call({"tk_focusNext", row.start_button}), row.stop_button);
    EXPECT_EQ(interp.call({"tk_focusNext", row.stop_button}), row.update_button);
    // A run in progress outranks the state: the row was last told of a running, updatable
    // deployment, yet none of the three may be pressed.
    form.server_row().set_run_in_progress(true);
    for (const std::string& button : {row.start_button, row.stop_button, row.update_button}) {
        EXPECT_EQ(interp.call({button, "instate", "disabled"}), "1");
    }
}

// The hint in Secret Key does not count as a value, unlike those of Port or Email Password, which
// a run receives as they stand. That is why this field is the first to be refused on a form nobody
// has typed in.
TEST_F(SetupFormTest, an_untouched_form_names_the_secret_key_first) {
    submit();
    EXPECT_EQ(dialogs.shown, errors_only("Secret Key cannot be empty."));
    EXPECT_TRUE(runs.empty());
}

// Where a case blanks two fields, the one named shows their order in the check: Email User before
// Email Sender, Email Password before SMTP Host, SMTP Host before SMTP Port.
TEST_F(SetupFormTest, the_first_empty_required_field_in_check_order_is_named) {
    struct Case {
        std::vector<std::string> emptied;
        // Text that trims to nothing, never an empty string: a field left really empty regains its
        // placeholder when the button takes the focus, and would then pass the check.
        std::string blank;
        std::string named;
    } cases[] = {
        {{"Port"}, " ", "Port"},
        {{"MongoDB User"}, "\t", "MongoDB User"},
        {{"MongoDB Database"}, nbsp, "MongoDB Database"},
        {{"Email Sender", "Email User"}, "  ", "Email User"},
        {{"Email Sender"}, ideographic_space, "Email Sender"},
        {{"Email Password", "SMTP Host"}, std::string(nbsp) + " ", "Email Password"},
        {{"SMTP Port", "SMTP Host"}, "\xE2\x80\x83", "SMTP Host"},  // em space
        {{"SMTP Port"}, "\xE2\x80\xA9", "SMTP Port"},               // paragraph separator
    };
    fill_valid_form();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        for (const std::string& label : c.emptied) fill(label, c.blank);
        dialogs.shown.clear();
        submit();
        EXPECT_EQ(dialogs.shown, errors_only(c.named + " cannot be empty."));
        // Without this a field blanked by an earlier case would still be blank, and could be named
        // in place of the next case's field.
        for (const std::string& label : c.emptied) fill(label, "filled");
    }
    EXPECT_TRUE(runs.empty());
}

TEST_F(SetupFormTest, a_complete_form_hands_trimmed_values_to_the_run) {
    fill_valid_form();
    // Trimming works on the ends only: "ad min" below keeps its inner space while the blanks
    // around it go. A Site URL made of nothing but blanks becomes empty and is accepted, since
    // that field is not required.
    fill("Port", "  8080\t");
    fill("Site URL", std::string(nbsp) + " ");
    fill("MongoDB User", std::string(ideographic_space) + "ad min" + nbsp);
    click(find_by_text(".", "Enable Debugging"));
    submit();
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(runs.size(), 1u);
    const SetupSettings& s = runs[0];
    EXPECT_EQ(s.port, "8080");
    EXPECT_EQ(s.secret_key, "k3y");
    EXPECT_EQ(s.mongo_user, "ad min");
    EXPECT_EQ(s.mongo_password, "pw");
    // Not typed by this test: like the mail settings below, it is the field's placeholder handed
    // over as a value.
    EXPECT_EQ(s.mongo_database, "maindb");
    EXPECT_TRUE(s.debugging);
    EXPECT_EQ(s.email_sender, "noreply@example.com");
    EXPECT_EQ(s.email_user, "mailer@example.com");
    EXPECT_EQ(s.email_pass, "????????");  // untouched: its placeholder
    EXPECT_EQ(s.email_smtp_host, "smtp.example.com");
    EXPECT_EQ(s.email_smtp_port, "465");
    EXPECT_EQ(s.site_url, "");
}

TEST_F(SetupFormTest, an_emptied_field_regains_its_placeholder_when_the_button_takes_focus) {
    fill_valid_form();
    focus(form.entry("Port").path());  // focus-in cleared the hint; nothing typed
    EXPECT_EQ(interp.call({form.entry("Port").path(), "get"}), "");
    // The press moves the focus from the entry to the button. The entry puts 1221 back as it loses
    // the focus, before the form reads its values, so an empty port never reaches the check.
    submit();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].port, "1221");
    EXPECT_FALSE(runs[0].debugging);
}

TEST_F(SetupFormTest, the_keyboard_submits_too) {
    fill_valid_form();
    focus(submit_button);
    // Tk sends key events to the widget that has the focus, hence the focus call before it. The
    // space bar is the key that presses a button.
    interp.call({"event", "generate", submit_button, "<KeyPress-space>"});
    update();
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(SetupFormTest, long_and_non_ascii_values_arrive_intact) {
    // The last character, U+1F600, takes four bytes in UTF-8 and lies beyond 16 bits, where a Tcl
    // that stores 16-bit units needs two of them. It must come back as the same four bytes, and
    // behind a value long enough to show any cut.
    const std::string long_key = std::string(10000, 'k') + "\xF0\x9F\x98\x80";
    const std::string user = "jos\xC3\xA9 \xF0\x9F\x98\x80";
    fill_valid_form();
    fill("Secret Key", long_key);
    fill("MongoDB User", user);
    submit();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].secret_key, long_key);
    EXPECT_EQ(runs[0].mongo_user, user);
}

// There are two kinds of refusal. A line feed, a carriage return and a NUL all get the line-break
// wording; the NUL case passes its length of 3, as the string would otherwise end after "a". The
// other values mix characters such as a quote with a dollar sign or a backslash, or are a database
// name of only one or two dots.
TEST_F(SetupFormTest, values_that_would_break_the_settings_file_are_refused) {
    struct Case {
        std::string label;
        std::string value;
        std::string message;
    } cases[] = {
        {"Secret Key", "k3y\nPORT=1", "Secret Key cannot contain line breaks."},
        {"MongoDB Password", "a\rb", "MongoDB Password cannot contain line breaks."},
        {"Email User", std::string("a\0b", 3), "Email User cannot contain line breaks."},
        {"Site URL", "https://x\nEVIL=1", "Site URL cannot contain line breaks."},
        {"Secret Key", "$it's", "Secret Key cannot be written safely to the settings file."},
        {"SMTP Host", "#host\\", "SMTP Host cannot be written safely to the settings file."},
        {"Email Password", "`it's\"`",
         "Email Password cannot be written safely to the settings file."},
        {"MongoDB Database", "..",
         "MongoDB Database cannot be written safely to the settings file."},
        {"MongoDB Database", ". ",  // "." once trimmed
         "MongoDB Database cannot be written safely to the settings file."},
        {"Site URL", "https://x/#it's$x",
         "Site URL cannot be written safely to the settings file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + ": " + c.value);
        // Each case starts from values that pass and puts "fixed" over its bad value at the end,
        // so the dialog can only be about the value under test. Optional fields are checked too,
        // as the Site URL cases show.
        fill_valid_form();
        fill("Site URL", "https://www.example.com");
        fill(c.label, c.value);
        dialogs.shown.clear();
        submit();
        EXPECT_EQ(dialogs.shown, errors_only(c.message));
        fill(c.label, "fixed");
    }
    EXPECT_TRUE(runs.empty());
}

// The letter é exists in ISO-8859-1, so its refusal there shows that the form asks whether the
// locale is UTF-8, not whether the locale could encode this value.
TEST_F(SetupFormTest, a_locale_that_is_not_utf8_refuses_any_non_ascii_value) {
    const std::string e_acute = "caf\xC3\xA9";
    fill_valid_form();
    fill("Site URL", "https://" + e_acute + ".example");
    for (bool iso_8859_1 : {false, true}) {
        SCOPED_TRACE(iso_8859_1 ? "ISO-8859-1" : "C");
        // Lives for one round of the loop, so the Latin-1 locale is undone before the submission
        // in UTF-8 at the end.
        std::optional<testing::Latin1Locale> latin1;
        if (iso_8859_1) {
            latin1.emplace();
        } else {
            environment.set("LC_ALL", "C");
        }
        fill("SMTP Host", "#host\\");  // the quoting check comes first
        dialogs.shown.clear();
        submit();
        EXPECT_EQ(dialogs.shown,
                  errors_only("SMTP Host cannot be written safely to the settings file."));
        // With the quoting fault gone, the non-ASCII Site URL is the only fault left, and the same
        // press now names it.
        fill("SMTP Host", "smtp.example.com");
        dialogs.shown.clear();
        submit();
        EXPECT_EQ(dialogs.shown,
                  errors_only("Site URL cannot be written safely to the settings file."));
    }
    EXPECT_TRUE(runs.empty());

    // Nothing is typed again: the value refused twice is still in the field and goes through now,
    // so the locale is looked at anew for each submission.
    environment.set("LC_ALL", "C.UTF-8");
    dialogs.shown.clear();
    submit();
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].site_url, "https://" + e_acute + ".example");
}

// invoke runs the button's command at once, inside the submission already going on. If the form
// let it through, each run would start another within itself without end; with the guard the inner
// press returns and one run is counted. The second half shows that the guard is lifted afterwards.
TEST_F(SetupFormTest, a_press_while_a_submission_is_under_way_does_nothing) {
    // As a queued key press does, delivered by the nested event loop of the run's message box.
    during_run = [this] { interp.call({submit_button, "invoke"}); };
    fill_valid_form();
    submit();
    EXPECT_EQ(runs.size(), 1u);
    during_run = nullptr;
    submit();  // and once the run has returned, the button works again
    EXPECT_EQ(runs.size(), 2u);
}

// The guard has to cover the checks as well as the run. A press let through while the first dialog
// is up would find the same empty field and record a second dialog, which the comparison with a
// single one would catch.
TEST_F(SetupFormTest, a_press_while_the_checks_dialog_is_up_does_nothing) {
    dialogs.while_next_shown = [this] { interp.call({submit_button, "invoke"}); };
    submit();
    EXPECT_EQ(dialogs.shown, errors_only("Secret Key cannot be empty."));
}

// Each check runs over every field before the next check starts.
TEST_F(SetupFormTest, a_line_break_is_named_before_an_earlier_value_that_cannot_be_quoted) {
    fill_valid_form();
    fill("Secret Key", "$it's");
    fill("SMTP Port", "4\n65");
    submit();
    EXPECT_EQ(dialogs.shown, errors_only("SMTP Port cannot contain line breaks."));
    EXPECT_TRUE(runs.empty());
}

TEST_F(SetupFormTest, secrets_are_masked_once_edited_and_nothing_else_is) {
    for (const char* label :
         {"Site URL", "Port", "Secret Key", "MongoDB User", "MongoDB Password", "MongoDB Database",
          "Email Sender", "Email User", "Email Password", "SMTP Host", "SMTP Port"}) {
        SCOPED_TRACE(label);
        const std::string& path = form.entry(label).path();
        // An untouched field shows its hint, which must stay legible even in a secret field.
        EXPECT_EQ(interp.call({path, "cget", "-show"}), "");
        focus(path);
        // The rule that the test expects, worked out from the label: it holds for MongoDB
        // Password, Email Password and Secret Key, and for no other label in the list.
        bool secret = std::string(label).find("Password") != std::string::npos ||
                      std::string(label) == "Secret Key";
        EXPECT_EQ(interp.call({path, "cget", "-show"}), secret ? "*" : "");
    }
}

// The focus brings a widget into view only when it is out of view: the virtual FocusIn that
// its ancestors get first (the form's column among them) moves nothing.
TEST_F(SetupFormTest, the_focus_scrolls_just_enough_and_only_for_a_widget_out_of_view) {
    const std::string& canvas = form.scroll_container().canvas;
    // yview answers with the fractions of the content at the top and the bottom of the view; the
    // first is 0.0 when nothing is scrolled.
    auto top = [&] { return interp.call({"lindex", interp.call({canvas, "yview"}), 0}); };
    ASSERT_EQ(top(), "0.0");
    focus(form.entry("SMTP Port").path());  // below the view as the window opens
    update();
    const std::string scrolled = top();
    EXPECT_NE(scrolled, "0.0");
    const std::string& port = form.entry("SMTP Port").path();
    auto on_screen_bottom = [&](const std::string& path) {
        return std::stoi(interp.call({"winfo", "rooty", path})) +
               std::stoi(interp.call({"winfo", "height", path}));
    };
    // Equal bottom edges mean that the scrolling stopped as soon as the whole field was in view.
    EXPECT_EQ(on_screen_bottom(port), on_screen_bottom(canvas));  // just enough
    // Tk limits this to the last full page, which puts the button at the end of the form in view
    // before it gets the focus.
    interp.call({canvas, "yview", "moveto", 1});
    update();
    const std::string at_the_end = top();
    focus(submit_button);  // in view there
    update();
    EXPECT_EQ(top(), at_the_end);
}

TEST_F(SetupFormTest, entries_follow_the_width_and_the_scrollbar_reaches_the_button) {
    const std::string& port = form.entry("Port").path();
    int narrow = std::stoi(interp.call({"winfo", "width", port}));
    // The window goes from 600 to 900 pixels wide, and the entry has to take up all 300 of them.
    // The height of 300 leaves the button below the view, which the scrollbar half of the test
    // needs.
    interp.call({"wm", "geometry", ".", "900x300"});
    update();
    int wide = std::stoi(interp.call({"winfo", "width", port}));
    EXPECT_EQ(wide - narrow, 300);

    const std::string& canvas = form.scroll_container().canvas;
    const std::string& scrollbar = form.scroll_container().scrollbar;
    auto bottom = [&](const std::string& path) {
        return std::stoi(interp.call({"winfo", "rooty", path})) +
               std::stoi(interp.call({"winfo", "height", path}));
    };
    EXPECT_GT(bottom(submit_button), bottom(canvas));
    // Presses in the trough just above the lower arrow page down, as a user's clicks do; the
    // trough is there only if the canvas reports its view to the scrollbar.
    int x = std::stoi(interp.call({"winfo", "width", scrollbar})) / 2;
    // The arrow is taken to be about as high as the bar is wide, so two widths up from the lower
    // end is one width above the arrow. For a bar 15 wide and 250 high this gives y = 220, with
    // the arrow starting near 235.
    int y = std::stoi(interp.call({"winfo", "height", scrollbar})) -
            2 * std::stoi(interp.call({"winfo", "width", scrollbar}));
    // The limit ends the loop when the presses scroll nothing, so that the expectation after it
    // fails instead of the test hanging.
    for (int page = 0; page < 10 && bottom(submit_button) > bottom(canvas); ++page) {
        interp.call({"event", "generate", scrollbar, "<Enter>", "-x", x, "-y", y});
        interp.call({"event", "generate", scrollbar, "<Button-1>", "-x", x, "-y", y});
        // The release matters: a press held in the trough repeats, and would go on paging during
        // the update.
        interp.call({"event", "generate", scrollbar, "<ButtonRelease-1>", "-x", x, "-y", y});
        update();
    }
    EXPECT_LE(bottom(submit_button), bottom(canvas));
    // The last page must not carry the button past the top of the view either.
    EXPECT_GE(std::stoi(interp.call({"winfo", "rooty", submit_button})),
              std::stoi(interp.call({"winfo", "rooty", canvas})));
}

// The exception leaves the run inside a button's command. It has to come out as a report on
// stderr, not as one of the form's dialogs and not as Tk's own error window, .bgerror, while the
// typed values stay for another try.
TEST_F(SetupFormTest, a_failure_the_run_does_not_guard_is_reported_and_the_form_stays) {
    during_run = [] { throw std::system_error(ENOENT, std::generic_category(), "cannot run git"); };
    fill_valid_form();
    ::testing::internal::CaptureStderr();
    submit();
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_NE(report.find("cannot run git: No such file or directory"), std::string::npos)
        << report;
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(interp.call({form.entry("Secret Key").path(), "get"}), "k3y");
    EXPECT_EQ(interp.call({"winfo", "exists", ".bgerror"}), "0");

    during_run = nullptr;
    submit();  // the window still answers
    EXPECT_EQ(runs.size(), 2u);
}

// As Tk does when the window manager asks the main window to close.
void request_close(tk::Interp& interp) {
    // Asked without a command, wm protocol returns the script installed for the close, which is
    // then run. With no handler installed the script would be empty and the window would stay.
    interp.call({"eval", interp.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
}

// Once "." is destroyed Tk's own commands are gone too; the window's command says it is there.
bool main_window_exists(tk::Interp& interp) {
    return interp.call({"info", "commands", "."}) == ".";
}

TEST_F(SetupFormTest, a_close_with_no_submission_under_way_closes_at_once) {
    request_close(interp);
    EXPECT_FALSE(main_window_exists(interp));
}

TEST_F(SetupFormTest, a_close_during_a_submission_waits_until_it_returns) {
    bool open_after_close = false;
    during_run = [&] {
        request_close(interp);
        // Handles events while the run is still going, so that a close merely put off to the event
        // loop would take the window now and be noticed.
        update();
        open_after_close = main_window_exists(interp);
        interp.call({submit_button, "invoke"});  // a queued press must not start another run
    };
    fill_valid_form();
    submit();
    EXPECT_TRUE(open_after_close);
    EXPECT_EQ(runs.size(), 1u);
    // The close that was held back is carried out by the event loop, so events have to be handled
    // before the window can be expected gone.
    update();
    EXPECT_FALSE(main_window_exists(interp));
}

// The window goes in the idle pass after the run; a press handled before that starts nothing.
TEST_F(SetupFormTest, a_press_between_the_run_and_the_close_it_waited_for_does_nothing) {
    during_run = [&] { request_close(interp); };
    fill_valid_form();
    // invoke returns without handling events, so the idle pass that closes the window has not come
    // when the second press follows.
    interp.call({submit_button, "invoke"});
    // From here on a run would do nothing but be counted, so the count alone tells whether the
    // second press got through.
    during_run = nullptr;
    interp.call({submit_button, "invoke"});
    EXPECT_EQ(runs.size(), 1u);
    update();
    EXPECT_FALSE(main_window_exists(interp));
}

TEST_F(SetupFormTest, a_close_during_a_run_that_fails_unguarded_still_reports_the_failure) {
    // The close is asked for before the throw, so the submission ends by an exception with a close
    // pending: the form must do both, report the failure and then let the window go.
    during_run = [this] {
        request_close(interp);
        throw std::system_error(ENOENT, std::generic_category(), "cannot run docker in server");
    };
    fill_valid_form();
    // The press is handled by the program's own event loop, which ends once the window is
    // gone: the report must be out before that.
    for (const char* event : {"<Enter>", "<Button-1>", "<ButtonRelease-1>"}) {
        // With -when tail the events join the end of the queue instead of being handled on the
        // spot, so the press happens inside main_loop().
        interp.call({"event", "generate", submit_button, event, "-x", 2, "-y", 2, "-when", "tail"});
    }
    interp.call({"after", 10000, "destroy ."});  // a bound, should the close never come
    ::testing::internal::CaptureStderr();
    interp.main_loop();
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("cannot run docker in server: No such file or directory"),
              std::string::npos)
        << report;
    EXPECT_FALSE(main_window_exists(interp));
}

using MessageBoxTest = testing::TkTest;

// The other tests record their dialogs; here Tk's real message box opens. Its title, text and icon
// are read from its widgets while it is up, then its OK button is pressed by script.
TEST_F(MessageBoxTest, message_boxes_show_their_title_message_and_icon) {
    MessageBoxDialogs dialogs(interp);
    struct Case {
        const char* kind;
        const char* title;
        const char* message;
        const char* icon;
    } cases[] = {
        {"error", "Error", "Secret Key cannot be empty.", "::tk::icons::error"},
        {"info", "Success", "Server setup completed successfully!", "::tk::icons::information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The box waits in a nested event loop once it holds the grab; answer it from there.
        interp.call(
            {"eval",
             "proc answer_box {} {"
             "  if {[grab current] ne {.__tk__messagebox}} { after 10 answer_box; return };"
             "  set ::seen [list [wm title .__tk__messagebox] "
             "    [.__tk__messagebox.msg cget -text] [.__tk__messagebox.bitmap cget -image]];"
             "  .__tk__messagebox.ok invoke"
             "}"});
        // Scheduled before the box opens, because the call that shows it does not return until the
        // box is answered. The procedure tries again every 10 ms until the box holds the grab.
        interp.call({"after", 10, "answer_box"});
        if (std::string(c.kind) == "error") {
            dialogs.show_error(c.title, c.message);
        } else {
            dialogs.show_info(c.title, c.message);
        }
        // A Tcl list puts braces around an element that holds spaces and leaves single words bare,
        // for example: Error {Secret Key cannot be empty.} ::tk::icons::error.
        EXPECT_EQ(interp.get_var("::seen"),
                  std::string(c.title) + " {" + c.message + "} " + c.icon);
    }
}

// A setting the deployment holds but that could not be read: while its field shows the hint, a
// press would write the hint over it, and is refused. Any typed value, the hint's text too, goes.
TEST_F(SetupFormTest, a_field_not_read_keeps_its_hint_from_being_written) {
    // Given in the opposite order to the one in which they are named below, so the order of the
    // messages is the form's own.
    form.set_fields_not_read({{"MongoDB User", "server/.env"}, {"Site URL", "admin-portal/.env"}});
    fill_valid_form();
    submit();
    EXPECT_EQ(dialogs.shown,
              errors_only("Site URL was not read from admin-portal/.env; type its value first."));
    fill("Site URL", "https://www.example.com");
    submit();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown.back().message,
              "MongoDB User was not read from server/.env; type its value first.");
    EXPECT_TRUE(runs.empty());
    fill("MongoDB User", "yourUser");
    submit();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].mongo_user, "yourUser");
    // Still the two refusals from before: the accepted press added none.
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

// Only the word the writer writes ticks the box; any other value, or none, unticks it.
TEST_F(SetupFormTest, a_deployment_ticks_debugging_only_for_true) {
    for (const auto& [value, ticked] : {std::pair<const char*, const char*>{"true", "1"},
                                        {"false", "0"},
                                        {"TRUE", "0"},
                                        {"1", "0"},
                                        {nullptr, "0"}}) {
        SCOPED_TRACE(value ? value : "(none)");
        // The box starts as the opposite of what is expected, so a fill that left it alone would
        // fail. For "true" it starts unticked, for every other value ticked.
        form.set_debugging(!std::string_view(ticked).starts_with("1"));
        deployment::DeploymentSettings deployment;
        deployment.files_read = {"server/.env"};
        // For the null case the key is left out altogether, which is how a file without the
        // setting looks.
        if (value) deployment.server.values["DEBUGGING"] = value;
        fill_from_deployment(form, deployment);
        EXPECT_EQ(interp.get_var("::debugging"), ticked);
    }
}

// Built before the fixture's interpreter, which opens its window on the display this one makes.
struct OnADisplayAt192Dpi {
    testing::VirtualDisplay display{192};
};
// C++ builds base classes in the order they are listed, so the display must stay in front of the
// fixture. Swapped, the interpreter would open its window before this display exists.
class HighDpiFormTest : private OnADisplayAt192Dpi, public SetupFormTest {};

// The line under "Dark Theme" wraps at the width it is given, whatever it says.
TEST_F(HighDpiFormTest, each_deployment_note_is_shown_whole) {
    // Tk's scaling is pixels per point, with 72 points to the inch: 192 / 72 is about 2.67. The
    // check shows that the interpreter really is on the dense display before anything is measured.
    ASSERT_GT(std::stod(interp.call({"tk", "scaling"})), 2.6);
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(interp.call(question));
    };
    for (const char* note : {
             "Settings read from server/.env and admin-portal/.env.",
             "Settings read from admin-portal/.env.\nSettings not read: Not a regular file: "
             "'server/.env'",
             "Settings not read: [Errno 40] Too many levels of symbolic links: 'server/.env'",
             "Settings read from server/.env and admin-portal/.env.\nNot read: MongoDB User (not "
             "UTF-8), Email Password (holds a line break).",
         }) {
        SCOPED_TRACE(note);
        form.show_deployment_note(note);
        update();
        const std::string label = find_by_text(".", note);
        // Stops the test here when the note is not found, as the questions below need a widget's
        // path.
        ASSERT_NE(label, "");
        const int width = number({"winfo", "width", label});
        // A label that asks for no more width than it has, and is exactly as high as it asks to
        // be, has no text cut off at the side or the bottom.
        EXPECT_LE(number({"winfo", "reqwidth", label}), width);
        EXPECT_EQ(number({"winfo", "height", label}), number({"winfo", "reqheight", label}));
        EXPECT_GE(width, 400);  // the column's width, not the text's
    }
    form.show_deployment_note("");
    EXPECT_EQ(find_by_text(".", "Settings read from server/.env and admin-portal/.env."), "");
}

// Built before the fixture's interpreter, at the dpi the test is given.
struct OnADisplayAtTheTestsDpi {
    // GetParam is static and its value is set before the test object is built, so it can be used
    // here although the parameter's own base class comes later in the list.
    testing::VirtualDisplay display{::testing::WithParamInterface<int>::GetParam()};
};
// The bases are in an order that matters, as in the suite above: display, then window.
class ServerRowAtEachDpiTest : private OnADisplayAtTheTestsDpi,
                               public SetupFormTest,
                               public ::testing::WithParamInterface<int> {
  protected:
    // The form reads its own folder once the first frame has settled, 100 ms after the row is
    // mapped: that answer comes first, so that it never replaces the test's.
    void let_the_first_read_come() {
        update();
        // Without a script, after only sleeps and handles no events. The timer of 100 ms falls due
        // in that time and is served by the update that follows.
        interp.call({"after", 300});
        update();
    }
};

// The state wraps at whole words at the row's width, and the buttons stay whole and in the
// window: beside the state while they leave it room, under it when not. What ps answered is shown
// whole; Docker's reason when it did not answer takes three lines at most, cut with "…".
TEST_P(ServerRowAtEachDpiTest, each_server_state_is_shown_with_its_buttons) {
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(interp.call(question));
    };
    let_the_first_read_come();
    const ServerRow& row = form.server_row();
    const int window_right = number({"winfo", "rootx", "."}) + number({"winfo", "width", "."});
    const int line = number({"font", "metrics", "TkDefaultFont", "-linespace"});
    struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {"Not running.", true},
        {"api healthy, mongodb running, worker exited (3), cache restarting, queue paused", true},
        {"Not running; the project name \"server\" is also used by /home/operator/deployments/"
         "the-other-site-of-ours",
         true},
        {"Docker did not answer: permission denied while trying to connect to the Docker daemon "
         "socket at unix:///var/run/docker.sock: dial unix /var/run/docker.sock: connect: "
         "a few more words of the reason that make it longer still: connect: permission denied",
         false},
    };
    for (const Case& c : cases) {
        const std::string& text = c.text;
        SCOPED_TRACE(text);
        form.server_row().show({.text = text, .deployment = true, .read = c.read});
        update();
        const std::string shown = interp.call({row.state, "cget", "-text"});
        // The whole division drops the label's own padding as long as it is less than a line: 48
        // pixels at 15 to the line are 3 lines.
        const int lines = number({"winfo", "reqheight", row.state}) / line;
        if (c.read) {
            EXPECT_EQ(shown, text);
        } else {
            EXPECT_LE(lines, 3);
            // Its start and its end, where an error's cause is, with the middle cut out.
            const std::string cut = " \u2026 ";
            // When there is no cut this is npos, and the expectation below then holds only if the
            // whole text is shown; the offsets are not used.
            const size_t at = shown.find(cut);
            EXPECT_TRUE(shown == text ||
                        (at != std::string::npos && text.starts_with(shown.substr(0, at)) &&
                         text.ends_with(shown.substr(at + cut.size())) &&
                         shown.ends_with("permission denied")))
                << shown;
            // Cut only where the whole would not fit.
            if (shown != text) {
                // A shortened reason must fill the three lines it is allowed, or more of it could
                // have been shown.
                EXPECT_EQ(lines, 3);
            }
        }
        EXPECT_LE(number({"winfo", "reqwidth", row.state}), number({"winfo", "width", row.state}));
        EXPECT_EQ(number({"winfo", "height", row.state}),
                  number({"winfo", "reqheight", row.state}));
        // Tk cuts a word only where it is wider than the wrap.
        EXPECT_GE(number({row.state, "cget", "-wraplength"}),
                  number({"font", "measure", "TkDefaultFont", "restarting,"}));
        const int state_bottom =
            number({"winfo", "rooty", row.state}) + number({"winfo", "height", row.state});
        // Zero for both lets the first button pass the order check, as it has no button before it.
        int last_right = 0, last_bottom = 0;
        for (const std::string& button : {row.start_button, row.stop_button, row.update_button}) {
            SCOPED_TRACE(button);
            // A button narrower than it asks to be would have its text squeezed or cut.
            EXPECT_EQ(number({"winfo", "width", button}), number({"winfo", "reqwidth", button}));
            const int left = number({"winfo", "rootx", button});
            const int top = number({"winfo", "rooty", button});
            const int right = left + number({"winfo", "width", button});
            EXPECT_LE(right, window_right);
            // Beside the state, leaving it 1.5 inches at least, or under it.
            if (top < state_bottom) {
                // A button whose top is above the state's bottom shares its line, and only then is
                // the state's width restricted. Tk converts the inches for the display, so 1.5
                // inches are about 144 pixels at 96 dpi and 288 at 192.
                EXPECT_GE(number({"winfo", "width", row.state}),
                          number({"winfo", "pixels", ".", "1.5i"}));
            }
            // In their order: each right of the one before on its line, or under it.
            EXPECT_TRUE(left >= last_right || top >= last_bottom) << left << "," << top;
            // Kept for the next button, which must start at or beyond this right edge, or else at
            // or below this bottom edge when the row has wrapped.
            last_right = right;
            last_bottom = top + number({"winfo", "height", button});
        }
    }
}

// Beside the state the buttons must leave it 1.5 inches, their padding on both sides counted: a
// line 10 px short of that puts them under it, one 30 px over leaves them beside it.
TEST_P(ServerRowAtEachDpiTest, the_buttons_leave_the_state_an_inch_and_a_half_or_go_under_it) {
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(interp.call(question));
    };
    let_the_first_read_come();
    const ServerRow& row = form.server_row();
    // A short state, so that its own length does not decide where the buttons go.
    form.server_row().show({.text = "Not running.", .deployment = true, .read = true});
    int buttons = 0;
    for (const std::string& button :
         {row.start_button, row.stop_button, row.update_button, row.logs_button}) {
        // Each button takes its wanted width and 5 pixels on either side. The logs button is
        // counted as well, since it takes up room on the same line.
        buttons += number({"winfo", "reqwidth", button}) + 2 * 5;
    }
    const int inch_and_a_half = number({"winfo", "pixels", ".", "1.5i"});
    // At 96 dpi, with 1.5 inches at 144 pixels, the room left is 134 in the first round and 174 in
    // the second.
    for (const auto& [room, beside] :
         {std::pair{inch_and_a_half - 10, false}, std::pair{inch_and_a_half + 30, true}}) {
        SCOPED_TRACE(room);
        // The line grows with the window, pixel for pixel.
        const int line = number({"winfo", "width", row.path + ".line"});
        const int window = number({"winfo", "width", "."});
        // The window changes by as much as the line has to. With a window of 600, a line of 580,
        // buttons of 400 and a room of 134, the line must become 534, so the window becomes 554.
        interp.call(
            {"wm", "geometry", ".", std::to_string(window + buttons + room - line) + "x800"});
        update();
        // The premise of the check below: unless the line has exactly this width, where the
        // buttons lie says nothing about the limit.
        ASSERT_EQ(number({"winfo", "width", row.path + ".line"}), buttons + room);
        const int state_bottom =
            number({"winfo", "y", row.state}) + number({"winfo", "height", row.state});
        // Beside means that the button starts above the state's lower edge; a button put under the
        // state starts at that edge or below it.
        EXPECT_EQ(number({"winfo", "y", row.start_button}) < state_bottom, beside);
    }
}

// Runs each test of the suite once per density, from 96 dpi to two and a half times that. The
// density becomes the end of the test's name, so a failure shows the display it happened on.
INSTANTIATE_TEST_SUITE_P(Dpi, ServerRowAtEachDpiTest, ::testing::Values(96, 120, 144, 192, 240),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace server_setup::ui
