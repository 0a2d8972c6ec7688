// The deployment's .env files read back and rewritten: the reader against the writer's forms
// and dotenv's own reading, the merge that keeps every line the program does not own, and a
// rewrite that keeps the old text beside it and is never left half done.
#include "deployment/env_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <map>

#include "deployment/env_format.hpp"
#include "deployment/env_reader.hpp"
#include "deployment/text_file.hpp"
#include "support/file_test.hpp"

namespace server_setup::deployment {
namespace {

using testing::failure_of;
using testing::file_mode;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;
using Settings = std::map<std::string, std::string>;

SetupSettings settings_with_secret(const std::string& secret) {
    return SetupSettings{.port = "1221",
                         .secret_key = secret,
                         .mongo_user = "u",
                         .mongo_password = "p",
                         .mongo_database = "d",
                         .debugging = true,
                         .email_sender = "s",
                         .email_user = "e",
                         .email_pass = "pw",
                         .email_smtp_host = "h",
                         .email_smtp_port = "465",
                         .site_url = secret};
}

// Each form the writer writes (bare, between single quotes, between double quotes) reads back
// as the value typed.
TEST(read_env_text, reads_back_every_form_the_writer_writes) {
    for (const std::string value :
         {"k3y$1", "P@ss'w0rd#1", "it's$5", "a'b$#", "'s\\i#", "\uFEFF'x", "a\u2028`b`\u2028`",
          "x`\u2028`b`", "\\$x", "caf\u00e9 \U0001F600", "a b", "#", "'", "\"", "`x", ""}) {
        SCOPED_TRACE(value);
        ASSERT_FALSE(cannot_be_quoted(value));
        SetupSettings settings = settings_with_secret(value);
        Settings server = read_env_text(server_env_text(settings));
        EXPECT_EQ(server["SECRET_KEY"], value);
        EXPECT_EQ(server["DEBUGGING"], "true");
        EXPECT_EQ(read_env_text(portal_env_text(settings)), (Settings{{"API_BASE_URL", value}}));
    }
}

// Lines a person may write, read as dotenv 18 reads them (checked against it); a value with a
// line break, or that is not UTF-8, is not read at all.
TEST(read_env_text, reads_lines_written_by_hand_as_dotenv_does) {
    struct Case {
        const char* text;
        Settings read;
    } cases[] = {
        {"export KEY=v\n", {{"KEY", "v"}}},
        {"KEY = v # c\n", {{"KEY", "v"}}},
        {"KEY: v\n", {{"KEY", "v"}}},
        {"KEY='a' # c\n", {{"KEY", "a"}}},
        {"KEY=\"a\\nb\"\nN=1\n", {{"N", "1"}}},
        {"KEY=\"multi\nline\"\nNEXT=x\n", {{"NEXT", "x"}}},
        {"K=1\nK=2\n", {{"K", "2"}}},
        {"K=1\nK=\"a\\nb\"\n", {}},
        {"K='a'b'\n", {{"K", "a'b"}}},
        {"K=\n", {{"K", ""}}},
        {"K=  \n", {{"K", ""}}},
        {"#K=1\n", {}},
        {"K=a\r\nL=b\r\n", {{"K", "a"}, {"L", "b"}}},
        {"K=\"a\\\"b\"\n", {{"K", "a\\\"b"}}},
        {"K='it''s'\n", {{"K", "it''s"}}},
        {"K=a b  \n", {{"K", "a b"}}},
        {"  K=x\n", {{"K", "x"}}},
        {"K=`a'b`\n", {{"K", "a'b"}}},
        {"K=\"x\" y\n", {{"K", "\"x\" y"}}},
        {"garbage\nK=2\n", {{"K", "2"}}},
        {"K=#x\n", {{"K", ""}}},
        {"K= 'q'\n", {{"K", "q"}}},
        {"K=caf\xE9\nL=ok\n", {{"L", "ok"}}},
        // The longest body whose closing quote a comment or the line's end follows: an escaped
        // quote closes it when the last quote of the line does not.
        {"K='a#\\' # c'x\n", {{"K", "a#\\"}}},
        {"K='#\\'\nb'x\nL=1\n", {{"K", "#\\"}, {"L", "1"}}},
        // Of two escaped quotes that could each close it, the later one.
        {"K='a\\' # x\\' # y'z\n", {{"K", "a\\' # x\\"}}},
        {"K=1\nX=\xE9\nK=2\n", {{"K", "2"}}},
        {"PORT:8080\n", {}},
        {"exportPORT=1\n", {{"exportPORT", "1"}}},
        {"my.key=1\n", {{"my.key", "1"}}},
        {"K=\"a\\rb\"\n", {}},
        {"K=a\xED\xA0\x80\nL=ok # \xED\xA0\x80\n", {{"L", "ok"}}},
        // A pair of quotes is stripped from each line of the value, U+2028 ending one.
        {"K=a\u2028'b'\n", {{"K", "a\u2028b"}}},
        {"K='a'\u2028'b'\n", {{"K", "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_env_text(c.text), c.read);
    }
}

// The old file read as the form reads it: an entry of the program's keys goes whole, in any
// form and over any number of lines; every other entry and comment stays, its bytes as they
// were; the new file's lines end with LF.
// A setting that is there but not read says why, so that the form can name it; a later entry
// of its key that is read takes its place, as an earlier one does not.
TEST(read_env_settings, tells_why_a_setting_found_is_not_read) {
    struct Case {
        const char* text;
        Settings unread;
    } cases[] = {
        {"U=jos\xE9\n", {{"U", "not UTF-8"}}},
        {"U=\"a\nb\"\n", {{"U", "holds a line break"}}},
        {"U=\"a\\nb\"\n", {{"U", "holds a line break"}}},
        {"U=\xE9\nU=ok\n", {}},
        {"U=ok\nU=\xE9\n", {{"U", "not UTF-8"}}},
        {"# \xE9\nU=ok\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EnvSettings read = read_env_settings(c.text);
        EXPECT_EQ(read.unread, c.unread);
        for (const auto& [key, reason] : c.unread) EXPECT_FALSE(read.values.contains(key));
    }
}

TEST(merged_env_text, replaces_the_entries_of_the_programs_keys_and_keeps_the_rest_whole) {
    const std::vector<std::string_view> keys = {"PORT", "EMAIL_PASS", "DEBUGGING"};
    struct Case {
        const char* name;
        const char* old_text;
        const char* merged;
    } cases[] = {
        {"the program's keys only", "PORT=1\nDEBUGGING=true\n", "PORT=2\n"},
        {"comments, blanks, and a last line with no end",
         "# comment\n\nFOO=bar\nPORT=1\n export  PORT=3\nBAZ=1",
         "PORT=2\n# comment\n\nFOO=bar\nBAZ=1\n"},
        {"keys alike", "PORTS=1\nPORT =1\nXPORT=1\n", "PORT=2\nPORTS=1\nXPORT=1\n"},
        {"export without a blank, and with no value", "exportPORT=1\nexport PORT\n",
         "PORT=2\nexportPORT=1\nexport PORT\n"},
        {"nothing", "", "PORT=2\n"},
        {"KEY: value", "PORT: 9999\nFOO=bar\n", "PORT=2\nFOO=bar\n"},
        {"a byte-order mark before a foreign key",
         "\xEF\xBB\xBF"
         "FOO=1\nPORT=1\n",
         "PORT=2\nFOO=1\n"},
        {"a byte-order mark before an owned key", "\xEF\xBB\xBFPORT=1\nFOO=1\n", "PORT=2\nFOO=1\n"},
        {"an owned value over two lines", "EMAIL_PASS=\"abc\ndef\"\nFOO=1\n", "PORT=2\nFOO=1\n"},
        {"a foreign value over lines, one of them PORT=1", "CERT=\"one\nPORT=1\nthree\"\nPORT=4\n",
         "PORT=2\nCERT=\"one\nPORT=1\nthree\"\n"},
        {"CR line ends", "PORT=1\rFOO=bar\r# c\r", "PORT=2\nFOO=bar\n# c\n"},
        {"CR LF line ends", "FOO=1\r\nPORT=1\r\n", "PORT=2\nFOO=1\n"},
        {"blank lines before an owned key", "A=1\n\n\nPORT=1\nB=2\n", "PORT=2\nA=1\n\n\nB=2\n"},
        {"a comment after an owned value", "PORT=1 # the port\nB=2\n", "PORT=2\nB=2\n"},
        {"bytes that are not UTF-8", "# caf\xE9\nPORT=\xE9\nB=\xFF\n",
         "PORT=2\n# caf\xE9\nB=\xFF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merged_env_text("PORT=2\n", c.old_text, keys), c.merged);
    }
}

class EnvFileTest : public testing::FileTest {
  protected:
    const std::vector<std::string_view> keys = {"PORT", "SMTP"};
};

TEST_F(EnvFileTest, a_changed_file_keeps_its_foreign_lines_and_its_old_text_as_previous) {
    write_file(".env", "PORT=1\n# mine\nFOO=bar\nSMTP=old\n");
    chmod(".env", 0640);
    write_env_file(".env", "PORT=1\nSMTP=new\n", keys);
    EXPECT_EQ(read_file(".env"), "PORT=1\nSMTP=new\n# mine\nFOO=bar\n");
    EXPECT_EQ(file_mode(".env"), 0640u);
    EXPECT_EQ(read_file(".env.previous"), "PORT=1\n# mine\nFOO=bar\nSMTP=old\n");
    EXPECT_EQ(file_mode(".env.previous"), 0640u);

    // A secret's file: exactly 0600, and so is the old text kept beside it.
    write_file("secret.env", "PORT=1\n");
    chmod("secret.env", 0644);
    write_env_file("secret.env", "PORT=2\n", keys, mode_t{0600});
    EXPECT_EQ(file_mode("secret.env"), 0600u);
    EXPECT_EQ(read_file("secret.env.previous"), "PORT=1\n");
    EXPECT_EQ(file_mode("secret.env.previous"), 0644u);

    // A mode the umask 022 would narrow is kept exactly.
    write_file("group.env", "PORT=1\n");
    chmod("group.env", 0660);
    write_env_file("group.env", "PORT=2\n", keys);
    EXPECT_EQ(file_mode("group.env"), 0660u);
    EXPECT_EQ(file_mode("group.env.previous"), 0660u);
}

TEST_F(EnvFileTest, nothing_changed_leaves_the_file_as_it_was_and_makes_no_previous) {
    write_file(".env", "PORT=1\nSMTP=x\n# mine\n");
    chmod(".env", 0600);
    struct stat before {};
    ::stat(".env", &before);
    write_env_file(".env", "PORT=1\nSMTP=x\n", keys, mode_t{0600});
    struct stat after {};
    ::stat(".env", &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(".env"), "PORT=1\nSMTP=x\n# mine\n");
    EXPECT_FALSE(std::filesystem::exists(".env.previous"));

    // Only the mode to set: the text stays, no previous.
    chmod(".env", 0644);
    write_env_file(".env", "PORT=1\nSMTP=x\n", keys, mode_t{0600});
    EXPECT_EQ(file_mode(".env"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(".env.previous"));
}

// An old file that cannot be read under the writer's rules fails the write, and nothing is
// written anywhere.
TEST_F(EnvFileTest, an_old_file_that_cannot_be_read_fails_the_write_and_changes_nothing) {
    write_file("outside", "precious\n");
    std::filesystem::create_directories("fifo");
    ::mkfifo("fifo/.env", 0600);
    std::filesystem::create_directories("link");
    std::filesystem::create_symlink("../outside", "link/.env");
    std::filesystem::create_directories("big");
    write_file("big/.env", std::string(64 << 10, 'x') + "\n");
    struct Case {
        const char* path;
        const char* failure;
    } cases[] = {
        {"fifo/.env", "Not a regular file: 'fifo/.env'"},
        {"link/.env", "[Errno 40] Too many levels of symbolic links: 'link/.env'"},
        {"big/.env", "Larger than 64 KiB: 'big/.env'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure_of([&] { write_env_file(c.path, "PORT=1\n", keys); }), c.failure);
        EXPECT_FALSE(std::filesystem::exists(std::string(c.path) + ".previous"));
    }
    EXPECT_EQ(read_file("outside"), "precious\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("big"),
                            std::filesystem::directory_iterator()),
              1);
}

// A file size limit makes the write fail half way: the old file is whole.
TEST_F(EnvFileTest, a_write_that_fails_half_way_leaves_the_old_file_whole) {
    const std::string old_text = "PORT=1\n# mine\n";
    write_file(".env", old_text);
    std::string message = testing::in_child_process([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        return failure_of(
            [&] { write_env_file(".env", "PORT=" + std::string(200, '2') + "\n", keys); });
    });
    EXPECT_EQ(message, "[Errno 27] File too large: '.env'");
    EXPECT_EQ(read_file(".env"), old_text);
    EXPECT_EQ(read_file(".env.previous"), old_text);
}

// A folder with no deployment, one with only the server's file, and one whose server/.env is
// refused: what is there is read, what is not there is no failure.
TEST_F(EnvFileTest, read_deployment_reads_what_is_there_and_names_what_it_refuses) {
    DeploymentSettings nothing = read_deployment();
    EXPECT_TRUE(nothing.files_read.empty());
    EXPECT_TRUE(nothing.refusals.empty());

    std::filesystem::create_directories("server");
    write_file("server/.env", "PORT=8080\nSECRET_KEY='a#b'\n");
    DeploymentSettings server_only = read_deployment();
    EXPECT_EQ(server_only.files_read, std::vector<std::string>{"server/.env"});
    EXPECT_EQ(server_only.server.values,
              (std::map<std::string, std::string>{{"PORT", "8080"}, {"SECRET_KEY", "a#b"}}));
    EXPECT_TRUE(server_only.portal.values.empty());
    EXPECT_TRUE(server_only.refusals.empty());

    std::filesystem::remove("server/.env");
    ::mkfifo("server/.env", 0600);
    std::filesystem::create_directories("admin-portal");
    write_file("admin-portal/.env", "API_BASE_URL=\n");
    DeploymentSettings refused = read_deployment();
    EXPECT_EQ(refused.files_read, std::vector<std::string>{"admin-portal/.env"});
    EXPECT_EQ(refused.refusals, std::vector<std::string>{"Not a regular file: 'server/.env'"});
    EXPECT_EQ(refused.portal.values, (std::map<std::string, std::string>{{"API_BASE_URL", ""}}));
}

}  // namespace
}  // namespace server_setup::deployment
