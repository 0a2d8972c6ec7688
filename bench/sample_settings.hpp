// The form's values for the benchmarks' runs: the hints, with the two secrets filled in.
#pragma once

#include "deployment/settings.hpp"

inline server_setup::deployment::SetupSettings sample_settings() {
    return {.port = "1221",
            .secret_key = "k3y",
            .mongo_user = "yourUser",
            .mongo_password = "pw",
            .mongo_database = "maindb",
            .email_sender = "noreply@example.com",
            .email_user = "mailer@example.com",
            .email_pass = "????????",
            .email_smtp_host = "smtp.example.com",
            .email_smtp_port = "465",
            .site_url = "https://www.example.com"};
}
