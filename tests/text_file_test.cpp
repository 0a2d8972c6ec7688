#include "deployment/text_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <vector>

#include "support/file_test.hpp"

namespace server_setup::deployment {
namespace {

using testing::EnvironmentOverride;
using testing::file_mode;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

using testing::failure_of;
using TextFileTest = testing::FileTest;

TEST_F(TextFileTest, creates_then_truncates_with_exactly_the_bytes_given) {
    write_text_file("settings", "KEY=a longer first value\n");
    write_text_file("settings", "KEY=b\n");
    EXPECT_EQ(read_file("settings"), "KEY=b\n");
}

TEST_F(TextFileTest,
       an_exact_mode_applies_to_any_file_and_otherwise_an_existing_one_keeps_its_own) {
    write_text_file("secret", "x\n", mode_t{0600});
    EXPECT_EQ(file_mode("secret"), 0600u);

    write_file("template", "old\n");
    chmod("template", 0644);
    write_text_file("template", "new\n", mode_t{0600});
    EXPECT_EQ(file_mode("template"), 0600u);

    write_file("shared", "old\n");
    chmod("shared", 0640);
    write_text_file("shared", "new\n");
    EXPECT_EQ(file_mode("shared"), 0640u);

    write_text_file("plain", "x\n");
    EXPECT_EQ(file_mode("plain"), 0644u);  // 0666 under the umask 022
}

TEST_F(TextFileTest, operating_system_failures_read_as_errno_text_and_path) {
    std::filesystem::create_directories("server/.env");  // a directory where the file goes
    write_file("target", "untouched\n");
    std::filesystem::create_symlink("../target", "server/link");
    std::filesystem::create_directory("real");
    std::filesystem::create_directory_symlink("real", "linked");
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"missing/.env", "[Errno 2] No such file or directory: 'missing/.env'"},
        {"server/.env", "[Errno 21] Is a directory: 'server/.env'"},
        {"server/link", "[Errno 40] Too many levels of symbolic links: 'server/link'"},
        {"linked/.env", "[Errno 20] Not a directory: 'linked/.env'"},  // a link, not followed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure_of([&] { write_text_file(c.path, "KEY=value\n"); }), c.expected);
    }
    EXPECT_EQ(read_file("target"), "untouched\n");
    EXPECT_FALSE(std::filesystem::exists("real/.env"));
}

TEST_F(TextFileTest, only_a_regular_file_with_a_single_link_is_written) {
    write_file("elsewhere", "untouched\n");
    chmod("elsewhere", 0644);
    std::filesystem::create_hard_link("elsewhere", "hard");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkfifo("read_fifo", 0600), 0);
    int reader = open("read_fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"fifo", "Not a regular file: 'fifo'"},  // no reader: a blocking open would wait for ever
        {"read_fifo", "Not a regular file: 'read_fifo'"},
        {"hard", "Has other hard links: 'hard'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure_of([&] { write_text_file(c.path, "SECRET=s3cret\n", mode_t{0600}); }),
                  c.expected);
    }
    char buffer[64];
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 0);  // nothing reached the reader
    close(reader);
    EXPECT_EQ(read_file("elsewhere"), "untouched\n");
    EXPECT_EQ(file_mode("elsewhere"), 0644u);
}

// A write that fails part-way (a full disk, a file size limit) leaves the old file whole, and
// nothing of the new text beside it.
TEST_F(TextFileTest, a_failed_write_reports_its_errno_and_leaves_the_old_file_whole) {
    write_file("big", "KEY=template\n");
    chmod("big", 0644);
    // A child with a one-byte file size limit, and SIGXFSZ ignored, so write() fails with EFBIG.
    std::string message = testing::in_child_process([] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1, 1};
        setrlimit(RLIMIT_FSIZE, &limit);
        return failure_of([] { write_text_file("big", "SECRET=s3cret\n", mode_t{0600}); });
    });
    EXPECT_EQ(message, "[Errno 27] File too large: 'big'");
    EXPECT_EQ(read_file("big"), "KEY=template\n");
    EXPECT_EQ(file_mode("big"), 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
}

// Runs `action` in a child whose calls `failing` fail with `error_number`, under a seccomp
// filter; "no seccomp filter" where none can be set.
std::string with_failing_calls(std::initializer_list<int> failing, int error_number,
                               const std::function<std::string()>& action) {
    return testing::in_child_process([&] {
        std::vector<sock_filter> filter{
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        const auto count = static_cast<unsigned char>(failing.size());
        unsigned char index = 0;
        for (int call : failing) {
            // To the last statement, which fails the call, past the ALLOW before it.
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call),
                                      static_cast<unsigned char>(count - index), 0));
            ++index;
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        filter.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error_number)));
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            return std::string("no seccomp filter");
        }
        return action();
    });
}

// Any reader may open the file between its creation and a later fchmod, and keep reading once
// the secrets are in: a file with an exact mode must never have had a wider one. A child whose
// fchmod and unlinkat fail leaves the new file behind with the mode it was created with.
TEST_F(TextFileTest, a_file_with_an_exact_mode_is_created_with_no_wider_mode) {
    std::string message = with_failing_calls({__NR_fchmod, __NR_unlinkat}, EPERM, [] {
        umask(022);
        return failure_of([] { write_text_file("secret", "SECRET=s3cret\n", mode_t{0600}); });
    });
    EXPECT_EQ(message, "[Errno 1] Operation not permitted: 'secret'");
    EXPECT_FALSE(std::filesystem::exists("secret"));
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(".")) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(file_mode(left[0]) & ~mode_t{0600}, 0u) << std::oct << file_mode(left[0]);
}

// A disk that cannot keep the new text fails the write; the old file is whole, nothing is left.
TEST_F(TextFileTest, a_sync_that_fails_fails_the_write_and_leaves_the_old_file_whole) {
    write_file("big", "KEY=template\n");
    std::string message = with_failing_calls({__NR_fsync}, EIO, [] {
        return failure_of([] { write_text_file("big", "SECRET=s3cret\n", mode_t{0600}); });
    });
    EXPECT_EQ(message, "[Errno 5] Input/output error: 'big'");
    EXPECT_EQ(read_file("big"), "KEY=template\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
}

// The new text goes into a file of its own making: a temporary left by an earlier run of the
// same pid, or a hard link planted at a temporary's name, is passed by and never written into.
TEST_F(TextFileTest, a_stale_temporary_or_a_link_at_its_name_is_never_written_into) {
    write_file("elsewhere", "untouched\n");
    const std::string temporary = "target.new-" + std::to_string(::getpid()) + "-";
    write_file(temporary + "0", "stale\n");
    std::filesystem::create_hard_link("elsewhere", temporary + "1");
    write_text_file("target", "NEW=1\n");
    EXPECT_EQ(read_file("target"), "NEW=1\n");
    EXPECT_EQ(read_file(temporary + "0"), "stale\n");
    EXPECT_EQ(read_file("elsewhere"), "untouched\n");
}

// 64 KiB is read; what holds more is refused, also a file whose size says less than it holds,
// as one that grows between its size and its reading does: a file of the kernel's, here.
TEST_F(TextFileTest, a_file_is_read_up_to_64_kib_whatever_its_size_says) {
    write_file("exact", std::string(64 << 10, 'x'));
    std::optional<ExistingFile> exact = read_existing_file("exact");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes.size(), std::size_t{64} << 10);
    write_file("over", std::string((64 << 10) + 1, 'x'));
    EXPECT_EQ(failure_of([] { read_existing_file("over"); }), "Larger than 64 KiB: 'over'");
    struct stat status {};
    ASSERT_EQ(::stat("/proc/kallsyms", &status), 0);
    ASSERT_EQ(status.st_size, 0);  // and it holds megabytes
    EXPECT_EQ(failure_of([] { read_existing_file("/proc/kallsyms"); }),
              "Larger than 64 KiB: '/proc/kallsyms'");
}

TEST_F(TextFileTest, encodes_in_the_locales_encoding) {
    write_text_file("utf8", "NAME=caf\xC3\xA9 \xF0\x9F\x98\x80\n");
    EXPECT_EQ(read_file("utf8"), "NAME=caf\xC3\xA9 \xF0\x9F\x98\x80\n");
}

TEST_F(TextFileTest, a_locale_whose_encoding_is_not_utf8_gets_the_text_in_its_encoding) {
    environment.set("LC_ALL", "C");
    write_text_file("ascii", "KEY=value\n");
    EXPECT_EQ(read_file("ascii"), "KEY=value\n");

    testing::Latin1Locale latin1;
    write_text_file("latin1", std::string(300, 'a') + "=caf\xC3\xA9\n");
    EXPECT_EQ(read_file("latin1"), std::string(300, 'a') + "=caf\xE9\n");
}

TEST_F(TextFileTest, a_character_the_encoding_lacks_is_reported_and_leaves_the_file_alone) {
    environment.set("LC_ALL", "C");  // ASCII
    write_file("settings", "KEY=old\n");
    EXPECT_EQ(failure_of([] { write_text_file("settings", "KEY=caf\xC3\xA9\n"); }),
              "'ANSI_X3.4-1968' codec can't encode character U+00E9 in position 7");
    EXPECT_EQ(failure_of([] { write_text_file("settings", "\xF0\x9F\x98\x80"); }),
              "'ANSI_X3.4-1968' codec can't encode character U+1F600 in position 0");
    {
        testing::Latin1Locale latin1;  // the position counts characters, not bytes
        EXPECT_EQ(failure_of([] { write_text_file("settings", "\u00e9\U0001F600"); }),
                  "'ISO-8859-1' codec can't encode character U+1F600 in position 1");
    }
    EXPECT_EQ(read_file("settings"), "KEY=old\n");
}

// As the C library does, a locale that is named but not installed falls back to "C".
TEST_F(TextFileTest, a_locale_that_cannot_be_loaded_reads_as_c) {
    environment.set("LC_ALL", "xx_XX.UTF-8");
    EXPECT_FALSE(system_encoding_is_utf8());
    EXPECT_EQ(failure_of([] { write_text_file("settings", "caf\u00e9"); }),
              "'ANSI_X3.4-1968' codec can't encode character U+00E9 in position 3");
}

}  // namespace
}  // namespace server_setup::deployment
