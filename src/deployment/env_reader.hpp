// Reads a .env file as the server's reader (npm's dotenv) does: the inverse of the writer in
// env_format, for every form it writes (bare, between single quotes, between double quotes),
// and for the lines a person may have added. The rewrite reads the old file the same way, so
// that it replaces exactly the settings the form showed.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_setup::deployment {

// One stretch of a file's bytes, in order: a setting with its key, or anything else (a comment,
// a blank line, a line that sets nothing). Together they are the whole text.
struct EnvEntry {
    std::size_t begin = 0;
    std::size_t end = 0;  // past its last line's line break, where it has one
    std::string key;      // empty for anything but a setting
    // A setting's value, or nullopt when it is not read: why is then in `unread_because`.
    std::optional<std::string> value;
    std::string unread_because;
};

std::vector<EnvEntry> read_env_entries(std::string_view text);

// What a file sets, the last entry of a key counting: the values read, and for the keys whose
// value is not read (one not UTF-8, or that would hold a line break) the reason.
struct EnvSettings {
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> unread;
};

EnvSettings read_env_settings(std::string_view text);

// The values alone.
std::map<std::string, std::string> read_env_text(std::string_view text);

}  // namespace server_setup::deployment
