// The text of server/.env and admin-portal/.env: one KEY=value line a setting, each value
// written so that docker compose, npm's dotenv and the MongoDB URI parser read it as typed,
// and the checks that tell which values no such line can carry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deployment/settings.hpp"

namespace server_setup::deployment {

// What stops a value from being written as one setting that reads back as typed; the form
// refuses such a value before the run starts. A line break (LF, CR) or a NUL would end the line.
bool has_line_break(std::string_view value);
// The rule for "$": docker compose reads a "$" before a letter, "_", "{" or another "$" as
// the start of a name or an escape, bare and between double quotes alike, and takes every other
// "$" literally, as dotenv takes them all; only single quotes hold the first kind.
// A value that must be quoted ("$" or "#"; a quote or backtick at the start, or after U+2028
// or U+2029 and paired at a later line end; U+FEFF at either end) that no line reads back as
// typed: single quotes do not hold a single quote inside or a backslash at the end, bare holds
// no more than a "$" compose leaves alone, double quotes no double quote, no "$" that compose
// reads and no backslash that a reader takes for an escape.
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

// The keys that each text sets: DEBUGGING too, which the server's text holds only when set.
const std::vector<std::string_view>& server_env_keys();
const std::vector<std::string_view>& portal_env_keys();

}  // namespace server_setup::deployment
