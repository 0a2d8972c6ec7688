#include "ui/console_text.hpp"

#include <gtest/gtest.h>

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

TEST(ConsoleText, keeps_only_the_last_lines_and_a_bounded_line) {
    ConsoleText console(3);
    console.feed("1\n2\n");
    EXPECT_EQ(console.take(), (Edit{Drop::nothing, "1\n2\n"}));
    console.feed("3\n4\n5\n6");
    EXPECT_EQ(console.take(), (Edit{Drop::everything, "4\n5\n6"}));

    std::string flood(3 << 20, 'y');
    console.feed(flood);
    Edit edit = console.take();
    EXPECT_EQ(edit.drop, Drop::everything);
    EXPECT_LE(edit.text.size(), std::size_t{1} << 20);
    EXPECT_EQ(edit.text, std::string(edit.text.size(), 'y'));
}

}  // namespace
}  // namespace server_setup::ui
