// Writes what the form's checks and the file writers make of hard and random typed values, one
// JSON object a line, for read_back.mjs to read back with the files' real readers. Each value
// goes into every field in turn, the other fields keeping valid texts of their own. Then the
// rewrites of old files that a person or another tool may have left, over the base's settings.
// Usage: write_cases SEED COUNT (COUNT random values after the fixed ones)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deployment/env_file.hpp"
#include "deployment/env_format.hpp"
#include "deployment/env_reader.hpp"
#include "ui/submission.hpp"

namespace {

using server_setup::deployment::SetupSettings;
using server_setup::ui::FieldTexts;
using server_setup::ui::Refusal;

const FieldTexts base_texts = {
    {"Site URL", "https://www.example.com"},
    {"Port", "1221"},
    {"Secret Key", "k3y"},
    {"MongoDB User", "yourUser"},
    {"MongoDB Password", "pw"},
    {"MongoDB Database", "maindb"},
    {"Email Sender", "noreply@example.com"},
    {"Email User", "mailer@example.com"},
    {"Email Password", "????????"},
    {"SMTP Host", "smtp.example.com"},
    {"SMTP Port", "465"},
};

const std::string punctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

std::vector<std::string> hard_values() {
    std::vector<std::string> values;
    for (char p : punctuation) {
        std::string c(1, p);
        values.insert(values.end(), {c, c + "x", "x" + c + "y", "x" + c, c + "x" + c});
    }
    const std::vector<std::string> groups[] = {
        // quotes and backticks, paired and not
        {"'a'", "\"a\"", "`a`", "'a\"", "\"a'", "`a'", "'a`", "\"a`", "`a\"", "a'b'c", "`a`b`",
         "''", "\"\"", "``", "`abc", "def`", "`pw`"},
        // percent signs, before hex digits and before anything else
        {"%41", "%2F", "a%2fb", "%e9", "%C3%A9", "%", "%4", "%zz", "100%", "%%", "%%41", "%g1"},
        // what a URI's authority and path give meaning to
        {"u@h", "a:b", "a/b", "a?b", "a#b", "[::1]", "a]b[c", "a b", "@:/?#[] ", "p@ss:w/rd?#[x] y",
         ".", "..", "./a", "%2e"},
        // backslashes
        {"\\", "\\\\", "a\\", "\\a", "a\\b", "'\\", "$\\", "a\\'b", "\\'", "\\\"", "\\`", "\\$x",
         "\\#"},
        // non-ASCII: an accent, an emoji, CJK, a no-break space, separators, NEL, U+FEFF
        {"\u00e9", "jos\u00e9", "\U0001F600", "a\U0001F600b", "\u4e2d\u6587", "\u20ac5", "a\u00a0b",
         "a\u2028b", "a\u2028`b`", "a\u2029'b'", "x\u2029\"y\" z", "a\u0085b", "\uFEFFa", "a\uFEFF",
         "a\uFEFFb"},
        // white space to trim, and line breaks
        {" ", " a b ", "\xE3\x80\x80x\xE3\x80\x80", "\t$x\t", "a\nb", "a\rb",
         std::string("a\0b", 3), "\n"},
        // what looks like syntax of an environment file or a shell
        {"a=b", "=", "==x", "export X", "x # y", "${HOME}", "$HOME", "${HOME:-x}", "$$", "true"},
    };
    for (const auto& group : groups) values.insert(values.end(), group.begin(), group.end());
    // "$" where compose reads a name or an escape and where it does not, alone and after a
    // single quote, which keeps single quotes from holding the value.
    for (std::string dollar : {"$", "$$", "$5", "$_", "${", "$-", "a$", "$!", "$.", "$@", "$'"}) {
        values.insert(values.end(), {dollar, "'" + dollar, dollar + "#", "'" + dollar + "#"});
    }
    values.insert(values.end(), {"it's$5", "a'b$", "It's$5!", "a'b$#", "it's$ecret", "'$x\\"});
    // A backslash that some reader takes for an escape between double quotes, and one none does.
    for (char after : std::string_view("abfnrtv0\\\"$ix")) {
        values.push_back(std::string("a'#\\") + after + "b");
    }
    return values;
}

// Printable ASCII mostly, and characters that readers are known to treat apart.
std::string random_value(std::mt19937_64& random) {
    static const std::vector<std::string> non_ascii = {
        "\xC3\xA9",     "\xC3\x9F",     "\xE2\x82\xAC",     "\xE4\xB8\xAD",
        "\xC2\xA0",     "\xE2\x80\xA8", "\xE2\x80\xA9",     "\xC2\x85",
        "\xEF\xBB\xBF", "\xE3\x80\x80", "\xF0\x9F\x98\x80",
    };
    std::uniform_int_distribution<int> length(1, 16);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    std::uniform_int_distribution<size_t> other(0, non_ascii.size() - 1);
    std::bernoulli_distribution pick_non_ascii(0.12);
    std::string value;
    for (int n = length(random); n > 0; --n) {
        value += pick_non_ascii(random) ? non_ascii[other(random)]
                                        : std::string(1, static_cast<char>(ascii(random)));
    }
    return value;
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// What the program's own reader makes of a file, as a JSON object.
std::string read_back(const std::string& text) {
    std::string object = "{";
    for (const auto& [key, value] : server_setup::deployment::read_env_text(text)) {
        object += json(key) + ":" + json(value) + ",";
    }
    if (object.size() > 1) object.pop_back();
    return object + "}";
}

void write_case(const std::string& field, const std::string& typed, bool debugging) {
    FieldTexts texts = base_texts;
    texts[field] = typed;
    auto checked = server_setup::ui::check_submission(texts, debugging);
    std::string line = "{\"field\":" + json(field) + ",\"typed\":" + json(typed) +
                       ",\"debugging\":" + (debugging ? "true" : "false");
    if (const auto* refusal = std::get_if<Refusal>(&checked)) {
        line += ",\"refusal\":" + json(refusal->message);
    } else {
        const auto& settings = std::get<SetupSettings>(checked);
        const std::string server = server_setup::deployment::server_env_text(settings);
        const std::string portal = server_setup::deployment::portal_env_text(settings);
        line += ",\"server\":" + json(server) + ",\"portal\":" + json(portal) +
                ",\"server_read\":" + read_back(server) + ",\"portal_read\":" + read_back(portal);
    }
    std::fputs((line + "}\n").c_str(), stdout);
}

// Old server files, each rewritten with the base's settings: the readers must read the form's
// values for the program's keys, and what the old file held for every other key.
void write_rewrites() {
    const char* const old_files[] = {
        "PORT: 9999\nFOO=bar\n",
        "\xEF\xBB\xBF"
        "FOO=1\nPORT=1\n",
        "\xEF\xBB\xBFPORT=1\nFOO=1\n",
        "EMAIL_PASS=\"abc\ndef\"\nFOO=1\n",
        "CERT=\"one\nPORT=1\nthree\"\nPORT=4\n",
        "PORT=1\rFOO=bar\r# c\rBAZ='x y'\r",
        "FOO=1\r\nexport PORT = 2\r\nBAR=\"a\r\nb\"\r\n",
        "# comment\n\nA=1\n\n  SECRET_KEY='old' # rotated\nB=2",
    };
    auto texts = base_texts;
    const auto settings = std::get<SetupSettings>(server_setup::ui::check_submission(texts, false));
    const std::string program = server_setup::deployment::server_env_text(settings);
    std::string keys = "[";
    for (std::string_view key : server_setup::deployment::server_env_keys()) {
        keys += json(std::string(key)) + ",";
    }
    keys.back() = ']';
    for (const char* old_text : old_files) {
        const std::string rewritten = server_setup::deployment::merged_env_text(
            program, old_text, server_setup::deployment::server_env_keys());
        std::fputs(("{\"rewrite\":{\"old\":" + json(old_text) + ",\"program\":" + json(program) +
                    ",\"keys\":" + keys + ",\"new\":" + json(rewritten) + "}}\n")
                       .c_str(),
                   stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_cases SEED COUNT\n", stderr);
        return 2;
    }
    std::mt19937_64 random(std::strtoull(argv[1], nullptr, 10));
    std::vector<std::string> values = hard_values();
    for (long n = std::strtol(argv[2], nullptr, 10); n > 0; --n)
        values.push_back(random_value(random));

    std::string base = "{\"base\":{";
    for (const auto& [label, text] : base_texts) base += json(label) + ":" + json(text) + ",";
    base.back() = '}';
    std::fputs((base + "}\n").c_str(), stdout);
    bool debugging = false;
    for (const std::string& value : values) {
        for (const auto& [label, text] : base_texts) {
            write_case(label, value, debugging = !debugging);
        }
    }
    write_rewrites();
    return 0;
}
