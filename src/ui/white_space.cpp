/*
 * Finds the first and last characters that are not white space and copies what lies between. Both
 * scans decode whole code points, since a white space character may take up to three bytes and a
 * cut must not split one.
 */
#include "ui/white_space.hpp"

namespace server_setup::ui {
namespace {

// Decodes the code point that starts at `at`; input comes from Tk and is well-formed UTF-8.
char32_t decode_at(std::string_view utf8, size_t at, size_t& length) {
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the text is clamped, so the loop below stays inside it.
    if (at + length > utf8.size()) length = utf8.size() - at;
    // Two bytes leave the mask 0x1F: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0.
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
    }
    return code_point;
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view utf8) {
    size_t begin = 0;
    size_t length = 0;
    while (begin < utf8.size() && is_white_space(decode_at(utf8, begin, length))) begin += length;
    size_t end = utf8.size();
    // Text of white space alone leaves begin at the end, so this loop is skipped and the result is
    // empty.
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && is_continuation(utf8[start])) --start;
        if (!is_white_space(decode_at(utf8, start, length))) break;
        end = start;
    }
    return std::string(utf8.substr(begin, end - begin));
}

}  // namespace server_setup::ui
