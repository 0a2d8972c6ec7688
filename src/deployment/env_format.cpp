#include "deployment/env_format.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "deployment/text_file.hpp"

namespace server_setup::deployment {
namespace {

constexpr std::string_view quote_characters = "'\"`";

bool starts_with_quote(std::string_view text) {
    return !text.empty() && quote_characters.find(text.front()) != std::string_view::npos;
}

// U+2028 and U+2029, which JavaScript takes for line ends.
constexpr std::string_view line_separators[] = {"\u2028", "\u2029"};

bool starts_with_line_separator(std::string_view text) {
    return text.starts_with(line_separators[0]) || text.starts_with(line_separators[1]);
}

// npm's dotenv strips a pair of quotes from each line of a bare value, and U+2028 and U+2029
// end its lines there: a quote right after one pairs with the same quote at any later line end.
// One pass over the separators keeps, for each quote, where it first opens such a line and
// where it last ends one (before a separator, or as the value's last character).
bool quotes_paired_across_line_separator(std::string_view value) {
    constexpr size_t none = std::string_view::npos;
    std::array<size_t, quote_characters.size()> first_opening;
    std::array<size_t, quote_characters.size()> last_closing;
    first_opening.fill(none);
    last_closing.fill(none);
    auto quote_at = [&](size_t at) {
        return at < value.size() ? quote_characters.find(value[at]) : none;
    };
    auto note_closing = [&](size_t at) {
        if (size_t quote = quote_at(at); quote != none) last_closing[quote] = at;
    };
    // Both separators share their first two bytes.
    const std::string_view separator_lead = line_separators[0].substr(0, 2);
    for (size_t at = value.find(separator_lead); at != none;
         at = value.find(separator_lead, at + 1)) {
        if (!starts_with_line_separator(value.substr(at))) continue;
        if (at > 0) note_closing(at - 1);
        size_t opening = at + line_separators[0].size();
        if (size_t quote = quote_at(opening); quote != none && first_opening[quote] == none) {
            first_opening[quote] = opening;
        }
    }
    if (!value.empty()) note_closing(value.size() - 1);
    for (size_t quote = 0; quote < quote_characters.size(); ++quote) {
        // The closing quote is another one: a lone quote at a line end pairs with nothing.
        if (last_closing[quote] != none && first_opening[quote] < last_closing[quote]) return true;
    }
    return false;
}

bool starts_a_name_or_escape(char next) {
    return (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '_' ||
           next == '{' || next == '$';
}

// compose interpolates "$" before a name, "{" or another "$", bare and between double quotes
// alike, and leaves every other "$" as typed; dotenv takes each "$" literally.
bool has_interpolated_dollar(std::string_view value) {
    for (size_t at = value.find('$'); at != std::string_view::npos; at = value.find('$', at + 1)) {
        if (at + 1 < value.size() && starts_a_name_or_escape(value[at + 1])) return true;
    }
    return false;
}

// What a bare value cannot hold: docker compose and the dotenv readers cut "#" as a comment
// and strip a leading quote (npm's dotenv takes a backtick for one too, and may close it lines
// further on); dotenv also trims a bare value as JavaScript does, which takes U+FEFF for white
// space.
bool bare_value_altered_without_dollars(std::string_view value) {
    constexpr std::string_view byte_order_mark = "\uFEFF";
    return value.find('#') != std::string_view::npos || starts_with_quote(value) ||
           value.starts_with(byte_order_mark) || value.ends_with(byte_order_mark) ||
           quotes_paired_across_line_separator(value);
}

// Every "$" is quoted where a quoting holds the value, whether compose would read it or not.
bool needs_quoting(std::string_view value) {
    return value.find('$') != std::string_view::npos || bare_value_altered_without_dollars(value);
}

// Bare, a value that needs quoting only for a "$" that no reader interpolates.
bool bare_holds(std::string_view value) {
    return !bare_value_altered_without_dollars(value) && !has_interpolated_dollar(value);
}

// Between single quotes every reader takes each character literally; compose alone reads a
// backslash before the closing quote as an escape.
bool single_quotes_hold(std::string_view value) {
    return value.find('\'') == std::string_view::npos && (value.empty() || value.back() != '\\');
}

// Between double quotes compose reads a backslash as an escape before a, b, f, n, r, t, v, 0,
// a backslash, a double quote or "$", and dotenv before n or r; a backslash before the closing
// quote escapes it. compose interpolates "$" as it does in a bare value. Every other character
// is literal.
bool backslashes_literal_between_double_quotes(std::string_view value) {
    constexpr std::string_view escaped = "abfnrtv0\\\"$";
    for (size_t at = value.find('\\'); at != std::string_view::npos;
         at = value.find('\\', at + 1)) {
        if (at + 1 == value.size() || escaped.find(value[at + 1]) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool double_quotes_hold(std::string_view value) {
    return value.find('"') == std::string_view::npos && !has_interpolated_dollar(value) &&
           backslashes_literal_between_double_quotes(value);
}

enum class Quoting { none, single, double_quotes, impossible };

// Single quotes where a value needs quoting and they hold it; otherwise bare where that reads
// back as typed, then double quotes where those do.
Quoting quoting_for(std::string_view value) {
    if (!needs_quoting(value)) return Quoting::none;
    if (single_quotes_hold(value)) return Quoting::single;
    if (bare_holds(value)) return Quoting::none;
    if (double_quotes_hold(value)) return Quoting::double_quotes;
    return Quoting::impossible;
}

std::string setting_line(std::string_view key, std::string_view value) {
    const Quoting quoting = quoting_for(value);
    const std::string_view quote = quoting == Quoting::double_quotes ? "\""
                                   : quoting == Quoting::none        ? ""
                                                                     : "'";
    std::string line(key);
    line += '=';
    line += quote;
    line += value;
    line += quote;
    line += '\n';
    return line;
}

}  // namespace

bool has_line_break(std::string_view value) {
    return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

bool cannot_be_quoted(std::string_view value) {
    return quoting_for(value) == Quoting::impossible;
}

bool uri_cannot_carry_database(std::string_view database) {
    return database == "." || database == "..";
}

bool locale_cannot_carry(std::string_view value) {
    bool ascii = std::all_of(value.begin(), value.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !ascii && !system_encoding_is_utf8();
}

std::string percent_encode(std::string_view text, std::string_view also_kept) {
    std::string encoded;
    for (unsigned char byte : text) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
        if (unreserved || also_kept.find(static_cast<char>(byte)) != also_kept.npos) {
            encoded += static_cast<char>(byte);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

std::string server_env_text(const SetupSettings& s) {
    std::string mongo_uri = "mongodb://" + percent_encode(s.mongo_user) + ":" +
                            percent_encode(s.mongo_password) + "@mongodb:27017/" +
                            percent_encode(s.mongo_database, path_segment_characters) +
                            "?authSource=admin";
    std::string text = setting_line("PORT", s.port) + setting_line("SECRET_KEY", s.secret_key) +
                       setting_line("MONGO_URI", mongo_uri) +
                       setting_line("MONGO_INITDB_ROOT_USERNAME", s.mongo_user) +
                       setting_line("MONGO_INITDB_ROOT_PASSWORD", s.mongo_password) +
                       setting_line("MONGO_DATABASE", s.mongo_database);
    if (s.debugging) text += setting_line("DEBUGGING", "true");
    text += setting_line("EMAIL_SENDER", s.email_sender) +
            setting_line("EMAIL_USER", s.email_user) + setting_line("EMAIL_PASS", s.email_pass) +
            setting_line("EMAIL_SMTP_HOST", s.email_smtp_host) +
            setting_line("EMAIL_SMTP_PORT", s.email_smtp_port);
    return text;
}

std::string portal_env_text(const SetupSettings& s) {
    return setting_line("API_BASE_URL", s.site_url);
}

const std::vector<std::string_view>& server_env_keys() {
    static const std::vector<std::string_view> keys = {
        "PORT",
        "SECRET_KEY",
        "MONGO_URI",
        "MONGO_INITDB_ROOT_USERNAME",
        "MONGO_INITDB_ROOT_PASSWORD",
        "MONGO_DATABASE",
        "DEBUGGING",
        "EMAIL_SENDER",
        "EMAIL_USER",
        "EMAIL_PASS",
        "EMAIL_SMTP_HOST",
        "EMAIL_SMTP_PORT",
    };
    return keys;
}

const std::vector<std::string_view>& portal_env_keys() {
    static const std::vector<std::string_view> keys = {"API_BASE_URL"};
    return keys;
}

}  // namespace server_setup::deployment
