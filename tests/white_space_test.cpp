/*
 * Checks the white-space trimming at two levels: first which code points the predicate accepts,
 * then what trimming does to UTF-8 strings holding them. The characters found by the scan feed the
 * trimming checks, so each one is tried as encoded text.
 */
#include "ui/white_space.hpp"

#include <gtest/gtest.h>

namespace server_setup::ui {
namespace {

// The UTF-8 form of one code point.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes suffice below 0x10000, the callers' limit here: 0x3000 becomes E3 80 80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(trim_white_space, strips_each_of_the_29_white_space_characters_at_both_ends) {
    std::vector<char32_t> white;
    // Scans through 0x3000 inclusive in ascending order, so the comparison below catches an extra
    // character as well as a missing one.
    for (char32_t c = 0; c < 0x3001; ++c) {
        if (is_white_space(c)) white.push_back(c);
    }
    const std::vector<char32_t> expected = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
        0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    EXPECT_EQ(white, expected);
    for (char32_t c : white) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        // The copy between the letters must survive: only the ends are trimmed.
        EXPECT_EQ(trim_white_space(utf8(c) + "a" + utf8(c) + "b" + utf8(c)), "a" + utf8(c) + "b");
    }
}

TEST(trim_white_space, keeps_look_alikes_that_are_not_white_space) {
    // 0x200B encodes as E2 80 8B, sharing two bytes with the white space 0x2000, so matching must
    // cover whole characters.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t ", ""},
        {utf8(0x3000) + utf8(0xA0), ""},
        {utf8(0x200B) + "x", utf8(0x200B) + "x"},  // zero-width space
        {utf8(0x180E) + "x", utf8(0x180E) + "x"},  // Mongolian vowel separator
        {"x" + utf8(0xFEFF), "x" + utf8(0xFEFF)},  // byte-order mark
        {"\xC3\xA9 ", "\xC3\xA9"},
        {" \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

}  // namespace
}  // namespace server_setup::ui
