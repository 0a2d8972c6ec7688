#include "ui/console_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace server_setup::ui {

std::ostream& operator<<(std::ostream& out, const ConsoleText::Edit& edit) {
    return out << "drop " << static_cast<int>(edit.drop) << ", text \"" << edit.text << "\"";
}

namespace {

using Drop = ConsoleText::Drop;
using Edit = ConsoleText::Edit;

TEST(ConsoleText, a_carriage_return_rewrites_its_line_and_bytes_that_are_not_utf8_show_as_fffd) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // one take after all of them
        Edit expected;
    } cases[] = {
        {"plain lines", {"a\nb", "c\n"}, {Drop::nothing, "a\nbc\n"}},
        {"progress redrawn in place",
         {"Receiving objects:  50%\rReceiving", " objects: 100%\r",
          "Receiving objects: 100%, done.\n"},
         {Drop::last_line, "Receiving objects: 100%, done.\n"}},
        {"a rewrite within the batch", {"kept\n 1%\r 2%\n"}, {Drop::nothing, "kept\n 2%\n"}},
        {"CR LF keeps the line", {"line\r\nnext"}, {Drop::nothing, "line\nnext"}},
        {"a bare CR at the end waits for what replaces the line", {"x\r"}, {Drop::nothing, "x"}},
        {"an invalid byte",
         {"a\xFF"
          "b\n"},
         {Drop::nothing, "a\uFFFDb\n"}},
        {"an overlong form and a surrogate",
         {"\xC0\xAF\xED\xA0\x80"},
         {Drop::nothing, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}},
        {"a character split across reads",
         {"caf\xC3", "\xA9 \xF0\x9F", "\x98\x80"},
         {Drop::nothing, "caf\u00E9 \U0001F600"}},
        {"a lead byte cut short by a plain one",
         {"\xE2\x82"
          "a"},
         {Drop::nothing, "\uFFFD\uFFFDa"}},
        {"a lead byte at a read's end, then a read of plain ASCII",
         {"a\xC3", "bc\n"},
         {Drop::nothing, "a\uFFFDbc\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleText console;
        for (const std::string& read : c.reads) console.feed(read);
        EXPECT_EQ(console.take(), c.expected);
        EXPECT_FALSE(console.has_edit());
    }
}

TEST(ConsoleText, a_line_rewritten_after_a_take_drops_the_panes_last_line) {
    ConsoleText console;
    console.feed("first\n 10%\r");
    EXPECT_EQ(console.take(), (Edit{Drop::nothing, "first\n 10%"}));
    console.feed(" 20%");
    EXPECT_EQ(console.take(), (Edit{Drop::last_line, " 20%"}));
}

TEST(ConsoleText, keeps_only_the_last_lines) {
    ConsoleText console(3);
    console.feed("1\n2\n");
    EXPECT_EQ(console.take(), (Edit{Drop::nothing, "1\n2\n"}));
    console.feed("3\n4\n5\n6");
    EXPECT_EQ(console.take(), (Edit{Drop::everything, "4\n5\n6"}));

    // A sequence left open before a read that alone holds more lines than are kept ends with
    // the line it is in: it takes nothing of the first line kept.
    ConsoleText open_sequence(3);
    open_sequence.feed("a\x1B[3");
    open_sequence.feed("1\n2\n33\n4\n5");
    EXPECT_EQ(open_sequence.take(), (Edit{Drop::everything, "33\n4\n5"}));
}

// Over 2,000 lines that come a few bytes a read: the batch keeps exactly the pane's lines.
TEST(ConsoleText, lines_in_small_reads_leave_exactly_the_kept_lines) {
    ConsoleText console;
    std::string all;
    for (int line = 0; line < 2500; ++line) all += "line " + std::to_string(line) + "\n";
    for (std::size_t at = 0; at < all.size(); at += 7) console.feed(all.substr(at, 7));
    Edit edit = console.take();
    EXPECT_EQ(edit.drop, Drop::everything);
    EXPECT_EQ(std::count(edit.text.begin(), edit.text.end(), '\n'), 1999);
    EXPECT_TRUE(edit.text.starts_with("line 501\n")) << edit.text.substr(0, 20);
    EXPECT_TRUE(edit.text.ends_with("line 2499\n"));
}

// A line with no end shows only its last bytes after a mark, whatever its length, and each
// redraw replaces the pane's last line with the line's new end.
TEST(ConsoleText, a_line_with_no_end_shows_its_last_bytes_after_a_mark) {
    const std::string mark = "\u2026";
    ConsoleText console(2000, 8);
    console.feed("ok\nabcdefg");
    EXPECT_EQ(console.take(), (Edit{Drop::nothing, "ok\nabcdefg"}));
    console.feed("hij");
    EXPECT_EQ(console.take(), (Edit{Drop::last_line, mark + "cdefghij"}));
    console.feed("k\nnext");
    EXPECT_EQ(console.take(), (Edit{Drop::last_line, mark + "defghijk\nnext"}));

    // Exactly as long as the bound: nothing is cut.
    ConsoleText exact(2000, 8);
    exact.feed("abcdefgh\n");
    EXPECT_EQ(exact.take(), (Edit{Drop::nothing, "abcdefgh\n"}));

    // A cut line that a carriage return hands to a short one: the short one shows no mark.
    ConsoleText rewritten(2000, 8);
    rewritten.feed("abcdefghijkl\r");
    EXPECT_EQ(rewritten.take(), (Edit{Drop::last_line, mark + "efghijkl"}));
    rewritten.feed("xy\n");
    EXPECT_EQ(rewritten.take(), (Edit{Drop::last_line, "xy\n"}));

    // Cut where a character starts: é is two bytes.
    ConsoleText accents(2000, 7);
    accents.feed("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(accents.take(), (Edit{Drop::last_line, mark + "\u00E9\u00E9\u00E9"}));

    // 20 MB in reads of 64 KiB, at the real bound.
    ConsoleText flood;
    std::string read(1 << 16, 'y');
    for (int i = 0; i < 320; ++i) flood.feed(read);
    Edit edit = flood.take();
    EXPECT_EQ(edit.drop, Drop::last_line);
    EXPECT_TRUE(edit.text == mark + std::string(ConsoleText::default_line_bytes, 'y'));
}

// What a terminal does not draw: colour and title sequences, and the blanks that end a line.
TEST(ConsoleText, escape_sequences_and_trailing_blanks_are_not_drawn) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Edit expected;
    } cases[] = {
        {"colours", {"\x1B[32mok\x1B[0m \x1B[1;31mfailed\x1B[m\n"}, {Drop::nothing, "ok failed\n"}},
        {"a sequence cut across reads", {"a\x1B", "[3", "2mb\n"}, {Drop::nothing, "ab\n"}},
        {"a title ended by BEL, and by ESC \\",
         {"\x1B]0;title\x07one \x1B]2;t\x1B\\two\n"},
         {Drop::nothing, "one two\n"}},
        {"an OSC left open ends at the line break",
         {"\x1B]0;no end\nkept\n"},
         {Drop::nothing, "\nkept\n"}},
        {"an ESC that starts no sequence",
         {"a\x1B"
          "7b\n"},
         {Drop::nothing, "a7b\n"}},
        {"git's padded remote line",
         {"remote: Counting objects: 100% (3/3), done.        \n"},
         {Drop::nothing, "remote: Counting objects: 100% (3/3), done.\n"}},
        {"blanks drawn once text follows them",
         {"a  ", " \t", "b \n"},
         {Drop::nothing, "a   \tb\n"}},
        {"padding before a carriage return",
         {"remote: Compressing:  50%   \r", "remote: Compressing: 100%   \n"},
         {Drop::last_line, "remote: Compressing: 100%\n"}},
        {"a CSI with an intermediate byte", {"a\x1B[ qb\x1B[1 q\n"}, {Drop::nothing, "ab\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleText console;
        for (const std::string& read : c.reads) console.feed(read);
        EXPECT_EQ(console.take(), c.expected);
    }
}

// The ends of the ranges that rule out overlong forms, surrogates and what lies past U+10FFFF.
TEST(ConsoleText, utf8_is_checked_at_the_edges_of_its_ranges) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"E0 A0 80, the first three-byte form", "\xE0\xA0\x80", "\u0800"},
        {"E0 9F BF, overlong", "\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD"},
        {"ED 9F BF, the last before the surrogates", "\xED\x9F\xBF", "\uD7FF"},
        {"ED A0 80, a surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"F0 90 80 80, the first four-byte form", "\xF0\x90\x80\x80", "\U00010000"},
        {"F0 8F BF BF, overlong", "\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F4 8F BF BF, U+10FFFF", "\xF4\x8F\xBF\xBF", "\U0010FFFF"},
        {"F4 90 80 80, past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F5, never a lead", "\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F7, never a lead", "\xF7\xBF\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleText console;
        console.feed(c.bytes + "\n");
        EXPECT_EQ(console.take(), (Edit{Drop::nothing, c.shown + "\n"}));
    }
}

}  // namespace
}  // namespace server_setup::ui
