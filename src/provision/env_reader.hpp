// Reads a .env file's settings as the server's reader (npm's dotenv) does: the inverse of the
// writer in env_format, for every form it writes (bare, between single quotes, between double
// quotes), and for the lines a person may have added.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace server_setup::provision {

// Every setting that `text` holds, the last one of a key counting; a value that would hold a
// line break, or that is not UTF-8, is left out.
std::map<std::string, std::string> read_env_text(std::string_view text);

}  // namespace server_setup::provision
