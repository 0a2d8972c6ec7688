// The text of server/.env and admin-portal/.env: one KEY=value line a setting, each value
// written so that docker compose, npm's dotenv and the MongoDB URI parser read it as typed,
// and the checks that tell which values no such line can carry.
#pragma once

#include <string>
#include <string_view>

#include "provision/settings.hpp"

namespace server_setup::provision {

// What stops a value from being written as one setting that reads back as typed; the form
// refuses such a value before the run starts. A line break (LF, CR) or a NUL would end the line.
bool has_line_break(std::string_view value);
// A value that must be quoted ("$" or "#"; a quote or backtick at the start, or after U+2028
// or U+2029 and paired at a later line end; U+FEFF at either end) but that neither quoting
// holds: single quotes not a single quote inside or a backslash at the end, double quotes not
// a double quote, "$" or a backslash anywhere.
bool cannot_be_quoted(std::string_view value);
// A URL reader drops a path segment "." or "..", percent-encoded or not, so such a database
// name never reaches the server through MONGO_URI.
bool uri_cannot_carry_database(std::string_view database);
// Every reader of the files reads UTF-8: under a locale with another encoding only ASCII text
// reads back as typed.
bool locale_cannot_carry(std::string_view value);

// RFC 3986 percent-encoding, upper-case hex, of every byte but the unreserved characters and
// those in `also_kept`.
std::string percent_encode(std::string_view text, std::string_view also_kept = "");
// What a path segment may hold besides the unreserved characters (pchar).
inline constexpr std::string_view path_segment_characters = "!$&'()*+,;=:@";

// A value that cannot_be_quoted refuses is written between single quotes all the same; the form
// never hands one over.
std::string server_env_text(const SetupSettings& settings);
std::string portal_env_text(const SetupSettings& settings);

}  // namespace server_setup::provision
