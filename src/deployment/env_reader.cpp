#include "deployment/env_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace server_setup::deployment {
namespace {

// The text as code points, so that JavaScript's classes of characters can be asked of each,
// with where each begins in the bytes. CR LF and a lone CR are one LF, as dotenv turns them
// before it reads.
using CodePoints = std::vector<char32_t>;

// A byte that is no part of a UTF-8 character; dotenv reads U+FFFD there, of no class either.
constexpr char32_t not_utf8 = 0xFFFFFFFF;

struct DecodedText {
    CodePoints points;
    std::vector<std::size_t> offsets;  // of each point in the bytes, and the bytes' size last
};

// The length of the UTF-8 character at `at`, or 0 where none starts.
int utf8_length(std::string_view text, std::size_t at, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
    if (length == 0 || at + length > text.size()) return 0;
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
        return 0;
    }
    return length;
}

DecodedText decode(std::string_view text) {
    DecodedText decoded;
    decoded.points.reserve(text.size());
    decoded.offsets.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size();) {
        decoded.offsets.push_back(at);
        char32_t point = 0;
        if (text[at] == '\r') {
            decoded.points.push_back('\n');
            at += at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        } else if (int length = utf8_length(text, at, point); length > 0) {
            decoded.points.push_back(point);
            at += static_cast<std::size_t>(length);
        } else {
            decoded.points.push_back(not_utf8);
            ++at;
        }
    }
    decoded.offsets.push_back(text.size());
    return decoded;
}

std::string encode_utf8(const CodePoints& points, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t at = from; at < to; ++at) {
        const char32_t p = points[at];
        if (p < 0x80) {
            text += static_cast<char>(p);
        } else if (p < 0x800) {
            text += static_cast<char>(0xC0 | (p >> 6));
            text += static_cast<char>(0x80 | (p & 0x3F));
        } else if (p < 0x10000) {
            text += static_cast<char>(0xE0 | (p >> 12));
            text += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (p & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (p >> 18));
            text += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (p & 0x3F));
        }
    }
    return text;
}

// JavaScript's line terminators, where a multiline regular expression's ^ and $ match.
bool ends_a_line(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// JavaScript's \s, which String.prototype.trim strips too.
bool is_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == ' ' || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_key_character(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool is_quote(char32_t c) {
    return c == '\'' || c == '"' || c == '`';
}

// dotenv's line: \s*(?:export\s+)?([\w.-]+)(?:\s*=\s*?|:\s+?)(VALUE)?\s*(?:#.*)?$, with VALUE
// one of '...', "...", `...` (each passing an escaped quote, across lines too) or [^#\r\n]+.
class Parser {
  public:
    explicit Parser(DecodedText text)
        : text_(std::move(text.points)), offsets_(std::move(text.offsets)) {}

    std::vector<EnvEntry> entries() const {
        std::vector<EnvEntry> found;
        std::size_t other_from = 0;  // where the text that sets nothing began
        for (std::size_t line = 0; line < text_.size(); line = next_line(line)) {
            std::size_t first = 0;
            std::optional<std::size_t> value_start;
            std::optional<std::string> key = key_at(line, first, value_start);
            if (!key) continue;
            // The blank lines that dotenv's match skips before its key are no part of it.
            std::size_t begin = first;
            while (begin > line && !ends_a_line(text_[begin - 1])) --begin;
            if (begin > other_from) found.push_back(stretch(other_from, begin));
            std::size_t value_end = 0;
            const std::size_t match_end = value_at(*value_start, value_end);
            EnvEntry entry = stretch(begin, std::min(match_end + 1, text_.size()));
            entry.key = *key;
            entry.value = unquoted(*value_start, value_end, entry.unread_because);
            found.push_back(std::move(entry));
            other_from = std::min(match_end + 1, text_.size());
            line = match_end;
        }
        if (other_from < text_.size()) found.push_back(stretch(other_from, text_.size()));
        return found;
    }

  private:
    std::size_t next_line(std::size_t at) const {
        while (at < text_.size() && !ends_a_line(text_[at])) ++at;
        return at + 1;
    }

    std::size_t skip_spaces(std::size_t at) const {
        while (at < text_.size() && is_space(text_[at])) ++at;
        return at;
    }

    // Code points `from` to `to` as the bytes they came from.
    EnvEntry stretch(std::size_t from, std::size_t to) const {
        EnvEntry entry;
        entry.begin = offsets_[from];
        entry.end = offsets_[to];
        return entry;
    }

    // The key that the line at `at` sets, where its text starts, and where its value may start.
    std::optional<std::string> key_at(std::size_t at, std::size_t& first,
                                      std::optional<std::size_t>& value_start) const {
        at = first = skip_spaces(at);
        for (bool with_export : {true, false}) {
            std::size_t key = at;
            if (with_export) {
                const std::u32string_view word = U"export";
                if (std::u32string_view(text_.data() + at,
                                        std::min(word.size(), text_.size() - at)) != word ||
                    at + word.size() >= text_.size() || !is_space(text_[at + word.size()])) {
                    continue;
                }
                key = skip_spaces(at + word.size());
            }
            std::size_t key_end = key;
            while (key_end < text_.size() && is_key_character(text_[key_end])) ++key_end;
            if (key_end == key) continue;
            std::size_t after = skip_spaces(key_end);
            if (after < text_.size() && text_[after] == '=') {
                value_start = after + 1;
            } else if (key_end + 1 < text_.size() && text_[key_end] == ':' &&
                       is_space(text_[key_end + 1])) {
                value_start = key_end + 2;
            } else {
                continue;
            }
            return encode_utf8(text_, key, key_end);
        }
        return std::nullopt;
    }

    // After a closing quote: blanks, then the end of a line or a comment.
    bool tail_fits(std::size_t at) const {
        for (; at < text_.size() && is_space(text_[at]); ++at) {
            if (ends_a_line(text_[at])) return true;
        }
        return at == text_.size() || text_[at] == '#';
    }

    // Where the quoted value that opens at `open` closes, trying the longest body first.
    std::optional<std::size_t> closing_quote(std::size_t open) const {
        const char32_t quote = text_[open];
        std::vector<std::size_t> passed;  // escaped quotes, which a shorter body ends at
        std::size_t at = open + 1;
        while (at < text_.size()) {
            if (text_[at] == '\\' && at + 1 < text_.size() && text_[at + 1] == quote) {
                passed.push_back(at + 1);
                at += 2;
            } else if (text_[at] == quote) {
                break;
            } else {
                ++at;
            }
        }
        if (at < text_.size() && tail_fits(at + 1)) return at;
        for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
            if (tail_fits(*it + 1)) return *it;
        }
        return std::nullopt;
    }

    // The value's extent from `start` (just after "=" or ": "); returns where the match ends.
    std::size_t value_at(std::size_t start, std::size_t& value_end) const {
        std::size_t quoted = skip_spaces(start);
        if (quoted < text_.size() && is_quote(text_[quoted])) {
            if (std::optional<std::size_t> close = closing_quote(quoted)) {
                value_end = *close + 1;
                return line_end_after(value_end);
            }
        }
        value_end = start;
        while (value_end < text_.size() && text_[value_end] != '#' && text_[value_end] != '\n' &&
               text_[value_end] != '\r') {
            ++value_end;
        }
        return line_end_after(value_end);
    }

    // The match goes on to the end of the line it stops in, past a comment.
    std::size_t line_end_after(std::size_t at) const {
        while (at < text_.size() && !ends_a_line(text_[at])) ++at;
        return at;
    }

    // dotenv's treatment of the matched value: trimmed, a pair of quotes stripped from each of
    // its lines, and for one that started with a double quote \n and \r turned into breaks.
    std::optional<std::string> unquoted(std::size_t from, std::size_t to,
                                        std::string& unread_because) const {
        while (from < to && is_space(text_[from])) ++from;
        while (to > from && is_space(text_[to - 1])) --to;
        CodePoints value(text_.begin() + static_cast<long>(from),
                         text_.begin() + static_cast<long>(to));
        if (std::find(value.begin(), value.end(), not_utf8) != value.end()) {
            unread_because = "not UTF-8";
            return std::nullopt;
        }
        const bool double_quoted = !value.empty() && value.front() == '"';
        value = without_quote_pairs(value);
        std::string text = encode_utf8(value, 0, value.size());
        const bool escaped_break =
            text.find("\\n") != std::string::npos || text.find("\\r") != std::string::npos;
        if ((double_quoted && escaped_break) ||
            std::any_of(value.begin(), value.end(), [](char32_t c) { return c == '\n'; })) {
            unread_because = "holds a line break";
            return std::nullopt;
        }
        return text;
    }

    // value.replace(/^(['"`])([\s\S]*)\1$/mg, "$2")
    static CodePoints without_quote_pairs(const CodePoints& value) {
        CodePoints result;
        std::size_t at = 0;
        bool line_start = true;
        while (at < value.size()) {
            if (line_start && is_quote(value[at])) {
                std::size_t close = value.size();
                for (std::size_t end = value.size() - 1; end > at; --end) {
                    if (value[end] == value[at] &&
                        (end + 1 == value.size() || ends_a_line(value[end + 1]))) {
                        close = end;
                        break;
                    }
                }
                if (close != value.size()) {
                    result.insert(result.end(), value.begin() + static_cast<long>(at) + 1,
                                  value.begin() + static_cast<long>(close));
                    at = close + 1;
                    line_start = false;
                    continue;
                }
            }
            line_start = ends_a_line(value[at]);
            result.push_back(value[at++]);
        }
        return result;
    }

    CodePoints text_;
    std::vector<std::size_t> offsets_;
};

}  // namespace

std::vector<EnvEntry> read_env_entries(std::string_view text) {
    return Parser(decode(text)).entries();
}

EnvSettings read_env_settings(std::string_view text) {
    EnvSettings settings;
    for (const EnvEntry& entry : read_env_entries(text)) {
        if (entry.key.empty()) continue;
        if (entry.value) {
            settings.values[entry.key] = *entry.value;
            settings.unread.erase(entry.key);
        } else {
            settings.values.erase(entry.key);
            settings.unread[entry.key] = entry.unread_because;
        }
    }
    return settings;
}

std::map<std::string, std::string> read_env_text(std::string_view text) {
    return read_env_settings(text).values;
}

}  // namespace server_setup::deployment
