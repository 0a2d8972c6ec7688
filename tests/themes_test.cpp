#include "ui/themes.hpp"

#include <gtest/gtest.h>

#include "support/recording_dialogs.hpp"
#include "support/screenshot.hpp"
#include "support/tk_test.hpp"
#include "ui/setup_form.hpp"

namespace server_setup::ui {
namespace {

using ThemesTest = testing::TkTest;

struct Expected {
    const char* style;
    const char* option;
    const char* light;
    const char* dark;
};

const Expected style_table[] = {
    {"TFrame", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabel", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabel", "-foreground", "#000000", "#E0E0E0"},
    {"TLabelframe", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabelframe", "-foreground", "#000000", "#E0E0E0"},
    {"TLabelframe.Label", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabelframe.Label", "-foreground", "#FF8C00", "#FFA500"},
    {"TLabelframe.Label", "-font", "Arial 12 bold", "Arial 14 bold"},
    {"TLabelframe.Label", "-anchor", "center", "center"},
    {"TEntry", "-fieldbackground", "#ffffff", "#3C3F41"},
    {"TEntry", "-foreground", "#000000", "#E0E0E0"},
    {"TEntry", "-insertcolor", "#000000", "#E0E0E0"},
    {"TButton", "-background", "#e0e0e0", "#5A5A5A"},
    {"TButton", "-foreground", "#000000", "#FFFFFF"},
    {"TCheckbutton", "-background", "#f0f0f0", "#2E2E2E"},
    {"TCheckbutton", "-foreground", "#000000", "#E0E0E0"},
    {"Orange.TLabel", "-background", "#f0f0f0", "#2E2E2E"},
    {"Orange.TLabel", "-foreground", "#FF8C00", "#FFA500"},
};

TEST_F(ThemesTest, each_theme_holds_exactly_its_style_settings) {
    create_themes(interp);
    for (const Expected& e : style_table) {
        SCOPED_TRACE(std::string(e.style) + " " + e.option);
        use_theme(interp, light_theme);
        EXPECT_EQ(interp.call({"ttk::style", "lookup", e.style, e.option}), e.light);
        use_theme(interp, dark_theme);
        EXPECT_EQ(interp.call({"ttk::style", "lookup", e.style, e.option}), e.dark);
    }
    for (std::string_view theme : {light_theme, dark_theme}) {
        SCOPED_TRACE(theme);
        use_theme(interp, theme);
        // No state maps and nothing taken over from the parent's own settings.
        for (const char* style : {"TButton", "TEntry", "TCheckbutton", "."}) {
            EXPECT_EQ(interp.call({"ttk::style", "map", style}), "") << style;
        }
        EXPECT_EQ(interp.call({"ttk::style", "configure", "."}), "");
        EXPECT_EQ(interp.call({"ttk::style", "lookup", "TButton", "-padding"}), "");
    }
}

// A theme takes its parent's elements: a scrollbar is as wide as in a bare theme on the same
// parent, and the two parents' elements draw it at different widths.
TEST_F(ThemesTest, each_theme_draws_with_its_parents_elements) {
    create_themes(interp);
    for (const char* parent : {"default", "clam"}) {
        interp.call(
            {"ttk::style", "theme", "create", std::string("bare_") + parent, "-parent", parent});
    }
    interp.call({"ttk::scrollbar", ".probe", "-orient", "vertical"});
    auto width_in = [&](std::string_view theme) {
        use_theme(interp, theme);
        update();
        return interp.call({"winfo", "reqwidth", ".probe"});
    };
    EXPECT_EQ(width_in(light_theme), width_in("bare_default"));
    EXPECT_EQ(width_in(dark_theme), width_in("bare_clam"));
    EXPECT_NE(width_in("bare_default"), width_in("bare_clam"));
}

class ThemedFormTest : public testing::TkTest {
  protected:
    ThemedFormTest() : form(interp, dialogs, [](const auto&, auto&, auto&) {}) { update(); }
    std::string rgb(const std::string& colour) {
        return interp.call({"winfo", "rgb", ".", colour});
    }
    std::string canvas_background() {
        return rgb(interp.call({form.scroll_container().canvas, "cget", "-background"}));
    }
    void toggle() { click(form.scroll_container().scrollable_frame + ".dark_theme"); }
    std::string hint_colour(const char* label) {
        return interp.call({form.entry(label).path(), "cget", "-foreground"});
    }
    testing::RecordingDialogs dialogs;
    SetupForm form;
};

TEST_F(ThemedFormTest, opens_dark_and_the_checkbox_switches_both_ways) {
    EXPECT_EQ(theme_in_use(interp), "dark");
    EXPECT_EQ(interp.get_var("::dark_theme"), "1");
    EXPECT_EQ(canvas_background(), rgb("#2E2E2E"));
    EXPECT_EQ(rgb(hint_colour("Port")), rgb("#D3D3D3"));

    toggle();
    EXPECT_EQ(theme_in_use(interp), "light");
    EXPECT_EQ(canvas_background(), rgb("#F0F0F0"));
    toggle();
    EXPECT_EQ(theme_in_use(interp), "dark");
    EXPECT_EQ(canvas_background(), rgb("#2E2E2E"));
}

TEST_F(ThemedFormTest, the_email_labels_are_orange_and_the_others_plain) {
    const std::string email = form.scroll_container().scrollable_frame + ".email";
    EXPECT_EQ(interp.call({email + ".disclaimer", "cget", "-style"}), "Orange.TLabel");
    for (int row = 6; row < 11; ++row) {
        EXPECT_EQ(interp.call({email + ".row" + std::to_string(row) + ".label", "cget", "-style"}),
                  "Orange.TLabel");
    }
    EXPECT_EQ(
        interp.call({form.scroll_container().scrollable_frame + ".row0.label", "cget", "-style"}),
        "");
}

TEST_F(ThemedFormTest, a_switch_leaves_hints_in_their_colour_until_the_entry_is_configured) {
    // Clicking the checkbox takes the focus first, so an emptied field's hint comes back in the
    // colour of the theme before the switch.
    const std::string& port = form.entry("Port").path();
    focus(port);
    const std::string checkbox = form.scroll_container().scrollable_frame + ".dark_theme";
    interp.call({"event", "generate", checkbox, "<Enter>"});
    interp.call({"event", "generate", checkbox, "<Button-1>"});
    update();
    EXPECT_EQ(interp.call({"focus"}), checkbox);
    EXPECT_TRUE(form.entry("Port").has_placeholder());
    interp.call({"event", "generate", checkbox, "<ButtonRelease-1>"});
    EXPECT_EQ(theme_in_use(interp), "light");
    EXPECT_EQ(hint_colour("Port"), "lightgray");
    EXPECT_EQ(hint_colour("SMTP Port"), "lightgray");

    // The two themes draw entry borders of different widths, so the switch re-lays every entry
    // out and each gets a configure event once the geometry is recomputed.
    update();
    EXPECT_EQ(hint_colour("Port"), "x11gray");
    EXPECT_EQ(hint_colour("SMTP Port"), "x11gray");

    focus(form.entry("MongoDB User").path());
    type(form.entry("MongoDB User").path(), "typed");
    EXPECT_EQ(interp.call({form.entry("MongoDB User").path(), "cget", "-foreground"}), "");
}

// Tall enough to show the whole form and, below it, the canvas's own background.
class ScreenTest : public ThemedFormTest {
  protected:
    ScreenTest() {
        interp.call({"wm", "geometry", ".", "600x1000+0+0"});
        update();
    }
    testing::Rect rect_of(const std::string& path) {
        auto number = [&](const char* what) {
            return std::stoi(interp.call({"winfo", what, path}));
        };
        return {number("rootx"), number("rooty"), number("width"), number("height")};
    }
};

TEST_F(ScreenTest, both_looks_reach_the_screen) {
    struct Look {
        const char* theme;
        const char* canvas;
        const char* field;
        const char* orange;
        const char* other_orange;
        const char* hint;
        const char* typed;
        const char* button;
    } looks[] = {
        {"dark", "#2E2E2E", "#3C3F41", "#FFA500", "#FF8C00", "#D3D3D3", "#E0E0E0", "#5A5A5A"},
        {"light", "#F0F0F0", "#FFFFFF", "#FF8C00", "#FFA500", "#BEBEBE", "#000000", "#E0E0E0"},
    };
    const std::string content = form.scroll_container().scrollable_frame;
    // Typed text that equals the hint is drawn as typed text, in the theme's TEntry colour.
    const std::string& database = form.entry("MongoDB Database").path();
    focus(database);
    type(database, "maindb");
    for (const Look& look : looks) {
        SCOPED_TRACE(look.theme);
        if (theme_in_use(interp) != look.theme) toggle();
        sync_with_server();
        testing::Screenshot shot(std::string("screenshots/") + look.theme + ".png", rect_of("."));

        testing::Rect canvas = rect_of(form.scroll_container().canvas);
        EXPECT_EQ(shot.at(canvas.x + 20, canvas.y + canvas.height - 5),
                  testing::rgb_from_hex(look.canvas));
        testing::Rect row = rect_of(content + ".row1");
        EXPECT_EQ(shot.at(row.x + 2, row.y - 2), testing::rgb_from_hex(look.canvas));  // TFrame

        testing::Rect port = rect_of(form.entry("Port").path());
        EXPECT_EQ(shot.at(port.x + port.width - 10, port.y + port.height / 2),
                  testing::rgb_from_hex(look.field));
        EXPECT_GT(shot.count(testing::rgb_from_hex(look.hint), port), 0);
        // Smoothed glyph edges blend the hint colour into the field; a darker hint would leave
        // pixels beyond it.
        testing::Rect hint_inside{port.x + 4, port.y + 4, port.width - 8, port.height - 8};
        EXPECT_EQ(shot.count_beyond(testing::rgb_from_hex(look.field),
                                    testing::rgb_from_hex(look.hint), hint_inside),
                  0);

        testing::Rect typed = rect_of(database);
        testing::Rect inside{typed.x + 4, typed.y + 4, typed.width - 8, typed.height - 8};
        // Smoothed hint glyphs never reach the typed colour: it lies beyond the hint colour
        // as seen from the field's background.
        EXPECT_GT(shot.count(testing::rgb_from_hex(look.typed), inside), 0);

        // Both "Generate" buttons look like "Setup Server": most of each is the theme's
        // TButton background, the rest its border and text.
        for (const char* button : {".row2.generate", ".row4.generate", ".submit"}) {
            testing::Rect area = rect_of(content + button);
            EXPECT_GT(shot.count(testing::rgb_from_hex(look.button), area),
                      area.width * area.height / 2)
                << button;
        }
        testing::Rect key_row = rect_of(content + ".row2");
        testing::Rect key_entry = rect_of(form.entry("Secret Key").path());
        testing::Rect generate = rect_of(content + ".row2.generate");
        EXPECT_GT(generate.x, key_entry.x + key_entry.width);  // on the entry's own row
        EXPECT_LT(generate.y, key_entry.y + key_entry.height);
        EXPECT_GT(key_entry.width, key_row.width / 2);

        for (const char* label : {".email.disclaimer", ".email.row6.label"}) {
            testing::Rect area = rect_of(content + label);
            EXPECT_GT(shot.count(testing::rgb_from_hex(look.orange), area), 0) << label;
            EXPECT_EQ(shot.count(testing::rgb_from_hex(look.other_orange), area), 0) << label;
        }
    }
}

}  // namespace
}  // namespace server_setup::ui
