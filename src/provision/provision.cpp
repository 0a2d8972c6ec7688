#include "provision/provision.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "provision/process.hpp"
#include "provision/text_file.hpp"

namespace server_setup::provision {
namespace {

constexpr std::string_view quote_characters = "'\"`";

bool starts_with_quote(std::string_view text) {
    return !text.empty() && quote_characters.find(text.front()) != std::string_view::npos;
}

// U+2028 and U+2029, which JavaScript takes for line ends.
constexpr std::string_view line_separators[] = {"\u2028", "\u2029"};

bool at_line_end(std::string_view rest) {
    return rest.empty() || rest.starts_with(line_separators[0]) ||
           rest.starts_with(line_separators[1]);
}

// npm's dotenv strips a pair of quotes from each line of a bare value, and U+2028 and U+2029
// end its lines there: a quote right after one pairs with the same quote at a later line end.
bool quotes_paired_across_line_separator(std::string_view value) {
    for (std::string_view separator : line_separators) {
        for (size_t at = value.find(separator); at != std::string_view::npos;
             at = value.find(separator, at + 1)) {
            std::string_view line = value.substr(at + separator.size());
            if (!starts_with_quote(line)) continue;
            for (size_t close = line.find(line.front(), 1); close != std::string_view::npos;
                 close = line.find(line.front(), close + 1)) {
                if (at_line_end(line.substr(close + 1))) return true;
            }
        }
    }
    return false;
}

// docker compose and the dotenv readers interpolate "$", cut "#" as a comment and strip a
// leading quote from a bare value (npm's dotenv takes a backtick for one too, and may close
// it lines further on); between single quotes they read every character literally. dotenv
// also trims a bare value as JavaScript does, which takes U+FEFF for white space.
bool needs_quoting(std::string_view value) {
    constexpr std::string_view byte_order_mark = "\uFEFF";
    return value.find_first_of("$#") != std::string_view::npos || starts_with_quote(value) ||
           value.starts_with(byte_order_mark) || value.ends_with(byte_order_mark) ||
           quotes_paired_across_line_separator(value);
}

bool quotable(std::string_view value) {
    return value.find('\'') == std::string_view::npos && (value.empty() || value.back() != '\\');
}

std::string setting_line(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    if (needs_quoting(value)) {
        line += '\'';
        line += value;
        line += '\'';
    } else {
        line += value;
    }
    line += '\n';
    return line;
}

bool command_succeeded(std::initializer_list<std::string> args,
                       std::optional<std::string> working_directory = std::nullopt) {
    return run_command(Command{args, std::move(working_directory)}).succeeded();
}

}  // namespace

std::string repo_name(std::string_view url) {
    std::string name(url.substr(url.rfind('/') + 1));
    for (size_t at; (at = name.find(".git")) != std::string::npos;) name.erase(at, 4);
    return name;
}

bool has_line_break(std::string_view value) {
    return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

bool cannot_be_quoted(std::string_view value) {
    return needs_quoting(value) && !quotable(value);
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

void setup_server(const SetupSettings& settings, Dialogs& dialogs) {
    if (!command_succeeded({"git", "clone", std::string(repo_url)})) {
        dialogs.show_error("Error", "Failed to clone base repository");
        return;
    }
    std::string server_dir = repo_name(repo_url);
    try {
        // Every secret of the deployment is in this file: only its owner may read it.
        write_text_file(server_dir + "/.env", server_env_text(settings), mode_t{0600});
    } catch (const std::exception& failure) {
        dialogs.show_error("Error", std::string("Error writing .env file: ") + failure.what());
        return;
    }
    if (!command_succeeded({"git", "clone", std::string(portal_url)})) {
        dialogs.show_error("Error", "Failed to set up admin portal");
        return;
    }
    write_text_file(repo_name(portal_url) + "/.env", portal_env_text(settings));
    if (!command_succeeded({"docker", "compose", "pull"}, server_dir)) {
        dialogs.show_error("Error", "Failed to pull Docker images");
        return;
    }
    dialogs.show_info("Success", "Server setup completed successfully!");
}

}  // namespace server_setup::provision
