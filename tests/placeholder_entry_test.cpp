/*
 * Drives an entry with a placeholder hint in a live Tk interpreter, through focus changes, typing,
 * pastes, key events and a theme change. The fixture sets up the themes and a second entry, whose
 * role is to take the focus away or hold a selection. Each test then makes the entry under test
 * and compares its whole visible state with an expected one. The widget paths and the bound
 * variable have fixed names, so a test that makes several entries in turn must destroy each widget
 * before the next.
 */
#include "ui/placeholder_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/tk_test.hpp"
#include "ui/themes.hpp"

namespace server_setup::ui {
namespace {

class PlaceholderEntryTest : public testing::TkTest {
  protected:
    // The dark theme is in use before a test makes its entry, which is why fresh hints are
    // expected in lightgray.
    PlaceholderEntryTest() {
        create_themes(interp);
        use_theme(interp, dark_theme);
        interp.call({"ttk::entry", ".other"});
        interp.call({"pack", ".other"});
    }

    // The variable holds a text before the entry is bound to it, so a test sees whether the
    // placeholder replaces it: with "1221" the value must read "1221", not "held before". The
    // caller owns the returned object and must destroy the widget .entry itself before it calls
    // this again.
    std::unique_ptr<PlaceholderEntry> make_entry(const std::string& placeholder,
                                                 std::optional<std::string> mask = std::nullopt) {
        interp.set_var("value", "held before");
        auto entry = std::make_unique<PlaceholderEntry>(
            interp, ".entry", placeholder, mask, std::vector<tk::Obj>{"-textvariable", "value"});
        interp.call({"pack", ".entry"});
        update();
        return entry;
    }

    // What an observer sees of the entry: its content, the bound value, colour and mask.
    struct Look {
        // The expected values are written in this order without names. The first four share a
        // type, so a swapped pair would still compile.
        std::string content, value, foreground, show;
        bool has_placeholder;
        bool operator==(const Look&) const = default;
        // Lets a failed comparison print both states field by field.
        friend std::ostream& operator<<(std::ostream& out, const Look& l) {
            return out << "{'" << l.content << "', '" << l.value << "', fg '" << l.foreground
                       << "', show '" << l.show << "', " << l.has_placeholder << "}";
        }
    };
    // The first four fields are asked of Tk and only the flag comes from the object, so a flag
    // that disagrees with what the widget shows fails the comparison.
    Look look(const PlaceholderEntry& entry) {
        return {interp.call({".entry", "get"}), interp.get_var("value"),
                interp.call({".entry", "cget", "-foreground"}),
                interp.call({".entry", "cget", "-show"}), entry.has_placeholder()};
    }
};

TEST_F(PlaceholderEntryTest, starts_hinting_with_the_placeholder_as_content_and_value) {
    auto entry = make_entry("1221");
    EXPECT_EQ(look(*entry), (Look{"1221", "1221", "lightgray", "", true}));
}

TEST_F(PlaceholderEntryTest, an_empty_placeholder_empties_the_value_and_only_switches_looks) {
    auto entry = make_entry("", "*");
    EXPECT_EQ(look(*entry), (Look{"", "", "lightgray", "", true}));
    focus(".entry");
    // An empty foreground option leaves the colour to the theme, as for ordinary text.
    EXPECT_EQ(look(*entry), (Look{"", "", "", "*", false}));
    focus(".other");
    EXPECT_EQ(look(*entry), (Look{"", "", "lightgray", "", true}));
}

TEST_F(PlaceholderEntryTest, a_masked_entry_shows_its_hint_in_clear_and_masks_what_is_typed) {
    auto entry = make_entry("????????", "*");
    EXPECT_EQ(look(*entry), (Look{"????????", "????????", "lightgray", "", true}));
    focus(".entry");
    type(".entry", "s3cret");
    EXPECT_EQ(look(*entry), (Look{"s3cret", "s3cret", "", "*", false}));
    focus(".other");
    EXPECT_EQ(look(*entry), (Look{"s3cret", "s3cret", "", "*", false}));

    // Emptied and left: the hint returns unmasked; the mask is back for the next typing.
    focus(".entry");
    // Deleting while the focus is inside leaves the focus-out to find an empty entry, as when a
    // user clears the field and moves on.
    interp.call({".entry", "delete", 0, "end"});
    focus(".other");
    EXPECT_EQ(look(*entry), (Look{"????????", "????????", "lightgray", "", true}));
    focus(".entry");
    type(".entry", "again");
    EXPECT_EQ(look(*entry), (Look{"again", "again", "", "*", false}));
}

TEST_F(PlaceholderEntryTest, leaving_without_typing_brings_the_hint_back) {
    auto entry = make_entry("yourUser");
    focus(".entry");
    EXPECT_EQ(look(*entry), (Look{"", "", "", "", false}));
    focus(".other");
    EXPECT_EQ(look(*entry), (Look{"yourUser", "yourUser", "lightgray", "", true}));
}

TEST_F(PlaceholderEntryTest, typed_text_is_never_taken_for_the_hint) {
    // One text equals the hint and the other is only spaces, so neither comparing the content with
    // the placeholder nor trimming it would tell typed text from the hint.
    struct Case {
        const char* typed;
    } cases[] = {{"yourUser"}, {"   "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto entry = make_entry("yourUser", "*");
        focus(".entry");
        type(".entry", c.typed);
        focus(".other");
        EXPECT_EQ(look(*entry), (Look{c.typed, c.typed, "", "*", false}));
        focus(".entry");  // a second focus-in keeps what was typed
        EXPECT_EQ(look(*entry), (Look{c.typed, c.typed, "", "*", false}));
        // The object goes first, while its widget still exists; destroying the widget then frees
        // the path for the next case.
        entry.reset();
        interp.call({"destroy", ".entry"});
    }
}

// A middle click pastes the PRIMARY selection without moving the focus into the entry.
TEST_F(PlaceholderEntryTest, a_middle_click_paste_into_the_hint_replaces_it_and_stays) {
    struct Case {
        const char* name;
        const char* typed;     // typed into the entry before, and the focus moved away again
        const char* selected;  // what the other entry holds selected, and so PRIMARY
        Look after_paste;
    } cases[] = {
        {"a selection", nullptr, "pasted", {"pasted", "pasted", "", "*", false}},
        {"no selection", nullptr, nullptr, {"????????", "????????", "lightgray", "", true}},
        {"a selection into typed text", "typed", "X", {"Xtyped", "Xtyped", "", "*", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves "pasted" selected in the other entry, and without this the case
        // with no selection would paste it.
        interp.call({"selection", "clear", "-selection", "PRIMARY"});
        if (c.selected != nullptr) {
            interp.call({".other", "delete", 0, "end"});
            interp.call({".other", "insert", 0, c.selected});
            // An entry exports its selection by default, so this makes the text PRIMARY.
            interp.call({".other", "selection", "range", 0, "end"});
        }
        auto entry = make_entry("????????", "*");
        if (c.typed != nullptr) {
            focus(".entry");
            type(".entry", c.typed);
            focus(".other");
        }
        // Tk pastes on the release, and only if the pointer has not been dragged since the press,
        // so both events carry the same position. It lies near the left edge, so "X" goes in
        // before "typed" and gives "Xtyped".
        interp.call({"event", "generate", ".entry", "<Button-2>", "-x", 4, "-y", 4});
        interp.call({"event", "generate", ".entry", "<ButtonRelease-2>", "-x", 4, "-y", 4});
        update();
        EXPECT_NE(interp.call({"focus"}), ".entry");
        EXPECT_EQ(look(*entry), c.after_paste);
        focus(".entry");
        focus(".other");
        EXPECT_EQ(look(*entry), c.after_paste);  // the pasted text is the value, not a hint
        entry.reset();
        interp.call({"destroy", ".entry"});
    }
}

// The focus-in took the hint away; a paste of nothing must not bring it back under the cursor.
TEST_F(PlaceholderEntryTest, a_middle_click_of_nothing_leaves_a_focused_emptied_field_empty) {
    interp.call({"selection", "clear", "-selection", "PRIMARY"});
    auto entry = make_entry("1221");
    focus(".entry");
    interp.call({"event", "generate", ".entry", "<Button-2>", "-x", 4, "-y", 4});
    interp.call({"event", "generate", ".entry", "<ButtonRelease-2>", "-x", 4, "-y", 4});
    update();
    EXPECT_EQ(look(*entry), (Look{"", "", "", "", false}));
    // Only "k" may result: a hint that had come back would leave its "1221" in the value too.
    interp.call({"event", "generate", ".entry", "<KeyPress>", "-keysym", "k"});
    update();
    EXPECT_EQ(interp.get_var("value"), "k");
}

// A disabled entry (during a run) takes no edit: its hint must not be taken for typed text.
TEST_F(PlaceholderEntryTest, a_middle_click_paste_into_a_disabled_entry_leaves_its_hint) {
    interp.call({".other", "delete", 0, "end"});
    interp.call({".other", "insert", 0, "pasted"});
    interp.call({".other", "selection", "range", 0, "end"});
    auto entry = make_entry("????????", "*");
    // Disabled only after the entry is made, so the hint is already in place when the click comes.
    interp.call({".entry", "state", "disabled"});
    interp.call({"event", "generate", ".entry", "<Button-2>", "-x", 4, "-y", 4});
    interp.call({"event", "generate", ".entry", "<ButtonRelease-2>", "-x", 4, "-y", 4});
    update();
    EXPECT_EQ(look(*entry), (Look{"????????", "????????", "lightgray", "", true}));
}

TEST_F(PlaceholderEntryTest, keys_reach_the_entry_through_its_standard_bindings) {
    auto entry = make_entry("hint");
    focus(".entry");
    // The content goes from "a" to "ab", back to "a", then to "ac".
    for (const char* key : {"<KeyPress-a>", "<KeyPress-b>", "<BackSpace>", "<KeyPress-c>"}) {
        interp.call({"event", "generate", ".entry", key});
    }
    update();
    EXPECT_EQ(look(*entry), (Look{"ac", "ac", "", "", false}));
}

TEST_F(PlaceholderEntryTest, a_hint_takes_the_new_themes_colour_only_at_a_configure_event) {
    auto entry = make_entry("hint");
    use_theme(interp, light_theme);
    EXPECT_EQ(look(*entry).foreground, "lightgray");
    interp.call({"event", "generate", ".entry", "<Configure>"});
    EXPECT_EQ(look(*entry).foreground, "x11gray");
    // Tk gives 16 bits for each channel: 0xBE is 190, and 190 * 257 = 48830.
    EXPECT_EQ(interp.call({"winfo", "rgb", ".", "x11gray"}), "48830 48830 48830");  // #BEBEBE

    focus(".entry");
    type(".entry", "typed");
    // With typed text in the entry, the same event must not paint it in the hint's colour.
    interp.call({"event", "generate", ".entry", "<Configure>"});
    EXPECT_EQ(look(*entry), (Look{"typed", "typed", "", "", false}));
}

// The X server moves the focus between top-level windows, as a window manager would on a click.
TEST_F(PlaceholderEntryTest, the_window_losing_the_focus_brings_the_hint_back) {
    auto entry = make_entry("hint");
    interp.call({"toplevel", ".elsewhere"});
    update();
    // The command waits until the focus has moved, and the update then lets Tk handle the
    // resulting events. A failed assertion leaves only this lambda, and the test goes on after the
    // call.
    auto give_x_focus_to = [&](const char* toplevel) {
        std::string window = interp.call({"wm", "frame", toplevel});
        std::string command = "xdotool windowfocus --sync " + window;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        update();
    };
    focus(".entry");
    EXPECT_FALSE(entry->has_placeholder());
    give_x_focus_to(".elsewhere");
    // Tk names no focus window now, so the hint returns without another widget of the program
    // taking the focus.
    EXPECT_EQ(interp.call({"focus"}), "");
    EXPECT_EQ(look(*entry), (Look{"hint", "hint", "lightgray", "", true}));
}

}  // namespace
}  // namespace server_setup::ui
