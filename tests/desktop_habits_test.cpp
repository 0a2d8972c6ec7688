// The habits users bring from other desktop programs, with real input: generated secrets, the
// entries' context menu, Return on a focused button, the wheel, and the focus kept in view.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "support/end_to_end.hpp"
#include "support/virtual_display.hpp"
#include "ui/random_string.hpp"

namespace server_setup::testing {
namespace {

class DesktopHabitsTest : public EndToEndTest {
  protected:
    std::string ask(std::initializer_list<tk::Obj> question) { return desktop.ask(question); }
    int number(std::initializer_list<tk::Obj> question) { return std::stoi(ask(question)); }

    // The "Generate" button of the field under `label`: the one on the entry's row.
    Widget generate_for(const std::string& label) {
        Widget entry = desktop.entry_below(label);
        for (const Widget& w : desktop.widgets()) {
            if (w.text == "Generate" && std::abs(w.centre_y() - entry.centre_y()) < entry.height) {
                return w;
            }
        }
        throw std::runtime_error("no Generate beside " + label);
    }

    // Opens the entry's context menu with a right click; the menu as it is posted.
    void open_menu(const std::string& label) {
        desktop.right_click(desktop.entry_below(label));
        ASSERT_TRUE(desktop.wait_until([&] { return ask({"winfo", "ismapped", menu}) == "1"; }));
    }
    std::string item_state(const std::string& item) {
        return ask({menu, "entrycget", item, "-state"});
    }
    void click_item(const std::string& item) {
        int x = number({"winfo", "rootx", menu}) + 20;
        int y = number({"winfo", "rooty", menu}) + number({menu, "yposition", item}) + 5;
        desktop.click(Widget{"(menu item)", "Menu", item, x - 1, y - 1, 2, 2});
        ASSERT_TRUE(desktop.wait_until([&] { return ask({"winfo", "ismapped", menu}) == "0"; }));
    }

    // The view's top, as a fraction of the form.
    double view_top() { return std::stod(ask({"lindex", ask({canvas, "yview"}), 0})); }

    bool within_view(const std::string& path) {
        int top = number({"winfo", "rooty", canvas});
        int bottom = top + number({"winfo", "height", canvas});
        int y = number({"winfo", "rooty", path});
        return y >= top && y + number({"winfo", "height", path}) <= bottom;
    }

    // Tab from "Site URL" to "SMTP Port": each entry that takes the focus is wholly in view.
    void expect_tab_to_keep_each_entry_in_view() {
        desktop.click(desktop.entry_below("Site URL"));
        const std::string last = desktop.entry_below("SMTP Port").path;
        std::string focused;
        for (int presses = 0; presses < 30 && focused != last; ++presses) {
            desktop.key("Tab");
            ASSERT_TRUE(desktop.wait_until([&] { return ask({"focus"}) != focused; }));
            focused = ask({"focus"});
            if (ask({"winfo", "class", focused}) != "TEntry") continue;
            EXPECT_TRUE(desktop.wait_until([&] { return within_view(focused); })) << focused;
        }
        EXPECT_EQ(focused, last);
    }

    const std::string menu = ".entry_menu";
    const std::string canvas = ".scroll.canvas";
};

TEST_F(DesktopHabitsTest, generate_fills_both_secrets_with_values_that_the_readers_read_back) {
    start();
    desktop.click(generate_for("Secret Key"));
    const std::string first_key = desktop.content_of(desktop.entry_below("Secret Key"));
    desktop.click(generate_for("Secret Key"));  // a second press replaces the value
    desktop.key("Tab Tab Tab space");           // Tab passes the entries and the button takes Space
    Widget password = desktop.entry_below("MongoDB Password");
    ASSERT_TRUE(desktop.wait_until([&] { return !desktop.content_of(password).empty(); }));
    const std::string key = desktop.content_of(desktop.entry_below("Secret Key"));
    const std::string secret = desktop.content_of(password);
    for (const std::string& value : {first_key, key, secret}) {
        EXPECT_EQ(value.size(), 32u) << value;
        EXPECT_EQ(value.find_first_not_of(ui::secret_characters), std::string::npos) << value;
    }
    EXPECT_NE(key, first_key);
    EXPECT_NE(key, secret);
    for (const char* label : {"Secret Key", "MongoDB Password"}) {
        EXPECT_EQ(ask({desktop.entry_below(label).path, "cget", "-show"}), "*") << label;
    }
    submit_with_mouse();
    expect_dialog("Success", "Server setup completed successfully!", false);
    const std::string read = dotenv_reads("server/.env");
    EXPECT_NE(read.find("\"SECRET_KEY\":\"" + key + "\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"MONGO_INITDB_ROOT_PASSWORD\":\"" + secret + "\""), std::string::npos)
        << read;

    // A second window draws anew: no seed is shared between two starts.
    desktop.close_window();
    ASSERT_EQ(program->wait_for_exit(20s), 0);
    start();
    desktop.click(generate_for("Secret Key"));
    const std::string second_window = desktop.content_of(desktop.entry_below("Secret Key"));
    EXPECT_EQ(second_window.size(), 32u);
    for (const std::string& earlier : {first_key, key, secret}) EXPECT_NE(second_window, earlier);
}

TEST_F(DesktopHabitsTest, the_context_menu_pastes_in_place_of_a_hint_and_never_copies_a_secret) {
    start();
    desktop.hold_on_clipboard("8080");
    open_menu("Port");                          // showing its hint
    EXPECT_EQ(item_state("Copy"), "disabled");  // nothing selected
    click_item("Paste");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("Port")), "8080");

    replace("MongoDB User", "ops");
    open_menu("MongoDB User");
    click_item("Paste");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("MongoDB User")), "ops8080");
    open_menu("MongoDB User");
    click_item("Select All");
    open_menu("MongoDB User");
    EXPECT_EQ(item_state("Copy"), "normal");
    click_item("Delete");
    EXPECT_EQ(desktop.content_of(desktop.entry_below("MongoDB User")), "");

    fill("MongoDB Password", "pw");
    open_menu("MongoDB Password");
    click_item("Select All");
    open_menu("MongoDB Password");
    EXPECT_EQ(ask({desktop.entry_below("MongoDB Password").path, "selection", "present"}), "1");
    EXPECT_EQ(item_state("Cut"), "disabled");
    EXPECT_EQ(item_state("Copy"), "disabled");
    EXPECT_EQ(item_state("Generate"), "normal");
    desktop.key("Escape");
    EXPECT_TRUE(desktop.wait_until([&] { return ask({"winfo", "ismapped", menu}) == "0"; }));
}

TEST_F(DesktopHabitsTest, return_presses_a_focused_button_and_does_nothing_in_an_entry) {
    start();
    fill_required_secrets();
    desktop.click(desktop.entry_below("SMTP Port"));
    desktop.key("Return KP_Enter");
    EXPECT_FALSE(desktop.wait_until([&] { return desktop.dialog().has_value(); }, 1s));
    EXPECT_EQ(hosts->docker_calls(), "");
    desktop.key("Tab Tab Tab Return");  // past "Enable Debugging" and "Choose…" to "Setup Server"
    expect_dialog("Success", "Server setup completed successfully!", false);
    const std::string calls = hosts->docker_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

TEST_F(DesktopHabitsTest, the_wheel_over_an_entry_scrolls_the_form_down_and_back) {
    start();
    ASSERT_EQ(view_top(), 0.0);
    Widget port = desktop.entry_below("Port");
    desktop.wheel(port, 2);
    EXPECT_TRUE(desktop.wait_until([&] { return view_top() > 0.0; }));
    desktop.wheel(port, -5);
    EXPECT_TRUE(desktop.wait_until([&] { return view_top() == 0.0; }));
}

TEST_F(DesktopHabitsTest, tab_keeps_each_focused_entry_in_view) {
    start();
    expect_tab_to_keep_each_entry_in_view();
}

// Where a desktop pairs the window with its menu entry, whatever starts it: the class is on
// the toplevel's wrapper, the window that holds its title.
TEST_F(DesktopHabitsTest, the_window_names_its_own_class) {
    start();
    std::string out = (scratch.path() / "wm_class").string();
    ASSERT_TRUE(
        process::run_command(
            {{"sh", "-c",
              "xprop -id \"$(xdotool search --name '^Server Setup$' | head -n 1)\" WM_CLASS "
              "> \"$1\"",
              "sh", out}})
            .succeeded());
    EXPECT_EQ(read_file(out), "WM_CLASS(STRING) = \"server_setup\", \"Server_setup\"\n");
}

// Return and the keypad's Enter on each kind of button and checkbox the window has.
TEST_F(DesktopHabitsTest, return_and_keypad_enter_press_every_button_and_checkbox) {
    hosts->docker_sleeps_for(30);
    start();
    const std::string content = ".scroll.canvas.content";
    auto focus_on = [&](const std::string& path) {
        ask({"focus", "-force", path});
        ASSERT_TRUE(desktop.wait_until([&] { return ask({"focus"}) == path; }));
    };
    struct Case {
        const char* key;
        std::string widget;
        std::function<bool()> pressed;
    } cases[] = {
        {"KP_Enter", generate_for("Secret Key").path,
         [&] { return desktop.content_of(desktop.entry_below("Secret Key")).size() == 32; }},
        {"Return", content + ".dark_theme",
         [&] {
             return ask({"set", "::dark_theme"}) == "0";
         }},
        {"KP_Enter", content + ".debugging",
         [&] {
             return ask({"set", "::debugging"}) == "1";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widget + " " + c.key);
        focus_on(c.widget);
        desktop.key(c.key);
        EXPECT_TRUE(desktop.wait_until(c.pressed));
    }
    fill("MongoDB Password", "pw");
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    focus_on(content + ".run.stop");
    desktop.key("Return");
    Dialog question = desktop.wait_for_dialog();
    EXPECT_EQ(question.title, "Stop the setup?");
    desktop.key("shift+Tab space");
    EXPECT_EQ(desktop.wait_for_dialog().title, "Stopped");
}

// During a run nothing that would change a field takes a press: the Generate buttons, the
// debugging box, and the menu's Generate and Paste on the disabled fields.
TEST_F(DesktopHabitsTest, during_a_run_nothing_that_changes_a_field_takes_a_press) {
    hosts->docker_sleeps_for(30);
    start();
    fill_required_secrets();
    desktop.hold_on_clipboard("pasted");
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    for (const char* label : {"Secret Key", "MongoDB Password"}) {
        EXPECT_EQ(ask({generate_for(label).path, "instate", "disabled"}), "1") << label;
    }
    EXPECT_EQ(ask({".scroll.canvas.content.debugging", "instate", "disabled"}), "1");
    open_menu("Secret Key");
    EXPECT_EQ(item_state("Generate"), "disabled");
    EXPECT_EQ(item_state("Paste"), "disabled");
    desktop.key("Escape");
    EXPECT_TRUE(desktop.wait_until([&] { return ask({"winfo", "ismapped", menu}) == "0"; }));
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);
}

// With the run's section on screen: the wheel over it scrolls the form, Tab and Shift+Tab
// bring what takes the focus into view either way, and a theme switch recolours the pane.
TEST_F(DesktopHabitsTest, the_run_section_scrolls_takes_the_focus_into_view_and_follows_the_theme) {
    hosts->docker_sleeps_for(30);
    start();
    fill_required_secrets();
    submit_with_mouse();
    ASSERT_TRUE(desktop.wait_until([&] { return !hosts->docker_calls().empty(); }));
    const std::string run = ".scroll.canvas.content.run";
    ASSERT_TRUE(desktop.wait_until([&] { return within_view(run + ".stop"); }));
    const double at_the_run = view_top();
    desktop.wheel(desktop.with_text("Step 5 of 5: Pulling the Docker images"), -3);
    EXPECT_TRUE(desktop.wait_until([&] { return view_top() < at_the_run; }));
    ask({canvas, "yview", "moveto", 0});
    EXPECT_FALSE(within_view(run + ".stop"));
    ask({"focus", "-force", ".scroll.canvas.content.submit"});
    desktop.key("Tab");  // from the disabled button to Stop, out of view below
    EXPECT_TRUE(desktop.wait_until([&] { return ask({"focus"}) == run + ".stop"; }));
    EXPECT_TRUE(desktop.wait_until([&] { return within_view(run + ".stop"); }));
    ask({canvas, "yview", "moveto", 1});
    const std::string above = ".scroll.canvas.content.dark_theme";
    ask({"focus", "-force", run + ".stop"});
    EXPECT_FALSE(within_view(above));
    desktop.key("shift+Tab");  // back past the disabled inputs to "Dark Theme", out of view above
    EXPECT_TRUE(desktop.wait_until([&] { return ask({"focus"}) == above; })) << ask({"focus"});
    EXPECT_TRUE(desktop.wait_until([&] { return within_view(above); }));

    EXPECT_EQ(ask({run + ".output", "cget", "-background"}), "#3C3F41");
    desktop.key("space");  // "Dark Theme", focused
    EXPECT_TRUE(desktop.wait_until([&] {
        return ask({run + ".output", "cget", "-background"}) == "#ffffff";
    }));
    EXPECT_EQ(ask({run + ".output", "cget", "-foreground"}), "#000000");
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait_for_exit(20s), 128 + SIGTERM);
}

// Built before the fixture, whose driver connects to the display that this one makes.
struct OnADisplayAt192Dpi {
    VirtualDisplay display{192};
};
class HighDpiHabitsTest : private OnADisplayAt192Dpi, public DesktopHabitsTest {};

TEST_F(HighDpiHabitsTest, tab_keeps_each_focused_entry_in_view) {
    start();
    ASSERT_GT(std::stod(ask({"tk", "scaling"})), 2.6);
    expect_tab_to_keep_each_entry_in_view();
}

// At rest, with the focus on a button (as after every run), nothing wakes the program: no
// cursor blinks where none is drawn. A field's own cursor blinks, as in every program.
TEST_F(DesktopHabitsTest, at_rest_with_a_button_focused_nothing_wakes_the_program) {
    start();
    // The wakeups in the next 3 s, the focus on `path` (given as a window manager gives it).
    auto wakeups_with_focus_on = [&](const std::string& path) {
        ask({"focus", "-force", path});
        EXPECT_EQ(ask({"focus"}), path);
        desktop.wait_until([] { return false; }, 300ms);  // what the question itself woke
        const long before = wakeups_of(program->pid());
        desktop.wait_until([] { return false; }, 3s);
        return wakeups_of(program->pid()) - before;
    };
    for (const char* button : {"Setup Server", "Dark Theme", "Choose\u2026"}) {
        SCOPED_TRACE(button);
        EXPECT_EQ(wakeups_with_focus_on(desktop.with_text(button).path), 0);
    }
    EXPECT_GT(wakeups_with_focus_on(desktop.entry_below("Port").path), 0) << "its cursor blinks";
}

}  // namespace
}  // namespace server_setup::testing
