// The provisioning run: clones the server and admin portal repositories into the working
// directory, writes their .env files, pulls the server's images, and reports through Dialogs.
#pragma once

#include <string>
#include <string_view>

namespace server_setup::provision {

// The values the setup form hands over, trimmed, in the order the run takes them.
struct SetupSettings {
    std::string port;
    std::string secret_key;
    std::string mongo_user;
    std::string mongo_password;
    std::string mongo_database;
    bool debugging = false;
    std::string email_sender;
    std::string email_user;
    std::string email_pass;
    std::string email_smtp_host;
    std::string email_smtp_port;
    std::string site_url;
};

// Modal message boxes with one OK button; each call returns when the box is dismissed.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    virtual void show_info(const std::string& title, const std::string& message) = 0;
};

inline constexpr std::string_view repo_url = "https://github.com/Quorvane/server.git";
inline constexpr std::string_view portal_url = "https://github.com/Quorvane/admin-portal.git";

// The directory that cloning `url` creates: its last path segment without ".git".
std::string repo_name(std::string_view url);

// What stops a value from being written as one setting that reads back as typed; the form
// refuses such a value before the run starts. A line break (LF, CR) or a NUL would end the line.
bool has_line_break(std::string_view value);
// A value that must be quoted ("$" or "#"; a quote or backtick at the start, or after U+2028
// or U+2029 and paired at a later line end; U+FEFF at either end) but that single quotes
// cannot hold (a single quote inside, or a backslash at the end).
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

std::string server_env_text(const SetupSettings& settings);
std::string portal_env_text(const SetupSettings& settings);

// Runs every step in order and stops at the first that fails, after its error dialog. A command
// that cannot be started, or a failure writing the admin portal's file, is not reported here:
// it leaves as an exception.
void setup_server(const SetupSettings& settings, Dialogs& dialogs);

}  // namespace server_setup::provision
