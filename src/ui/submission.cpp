/*
 * Turns the form's raw texts into settings in one pass: trim everything, then check, then copy.
 * Checks and settings both read the same trimmed map, so what was checked is what the run
 * receives. The first failed check returns at once, so a Refusal names one field even when several
 * are wrong.
 */
#include "ui/submission.hpp"

#include <vector>

#include "deployment/env_format.hpp"
#include "ui/white_space.hpp"

namespace server_setup::ui {

using deployment::SetupSettings;

namespace {

// Checked in this order, which puts "Email User" before "Email Sender", unlike the screen.
const std::vector<std::string> required_fields = {
    "Port",       "Secret Key",   "MongoDB User",   "MongoDB Password", "MongoDB Database",
    "Email User", "Email Sender", "Email Password", "SMTP Host",        "SMTP Port",
};

const char* const cannot_be_written_safely = " cannot be written safely to the settings file.";

}  // namespace

std::variant<Refusal, SetupSettings> check_submission(const FieldTexts& texts, bool debugging) {
    // "Site URL" joins after the required list is copied: it may be empty, but what it holds meets
    // the same checks.
    std::vector<std::string> every_field = required_fields;
    every_field.push_back("Site URL");
    // Trimming comes first, so "8080\n" passes as "8080", while a break inside a text stays and is
    // refused.
    std::map<std::string, std::string> value;
    for (const std::string& label : every_field) value[label] = trim_white_space(texts.at(label));

    for (const std::string& label : required_fields) {
        if (value[label].empty()) return Refusal{label + " cannot be empty."};
    }
    // Each check over every field before the next check: a line break anywhere is named first.
    const struct {
        bool (*fails)(std::string_view value);
        const char* reason;
    } checks[] = {
        {deployment::has_line_break, " cannot contain line breaks."},
        {deployment::cannot_be_quoted, cannot_be_written_safely},
        {deployment::locale_cannot_carry, cannot_be_written_safely},
    };
    // With an unquotable "Port" and a line break in "Site URL", the refusal names "Site URL".
    for (const auto& check : checks) {
        for (const std::string& label : every_field) {
            if (check.fails(value[label])) return Refusal{label + check.reason};
        }
    }
    // Only the database name meets this check.
    if (deployment::uri_cannot_carry_database(value["MongoDB Database"])) {
        return Refusal{std::string("MongoDB Database") + cannot_be_written_safely};
    }
    return SetupSettings{
        .port = value["Port"],
        .secret_key = value["Secret Key"],
        .mongo_user = value["MongoDB User"],
        .mongo_password = value["MongoDB Password"],
        .mongo_database = value["MongoDB Database"],
        .debugging = debugging,
        .email_sender = value["Email Sender"],
        .email_user = value["Email User"],
        .email_pass = value["Email Password"],
        .email_smtp_host = value["SMTP Host"],
        .email_smtp_port = value["SMTP Port"],
        .site_url = value["Site URL"],
    };
}

}  // namespace server_setup::ui
