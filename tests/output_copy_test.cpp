#include "process/output_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace server_setup::process {
namespace {

using namespace std::chrono_literals;

// Lines of a numbered text, so that any gap or reordering shows.
std::string numbered_lines(std::size_t bytes) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

// What came out of the copy, read against what it took: runs of the taken bytes in order,
// each gap between them a notice that counts it exactly, on a line of its own.
struct CopyAccount {
    std::size_t accounted = 0;  // bytes of `taken` written or counted as dropped
    std::size_t written = 0;
    int gaps = 0;
    bool in_order = true;
};

// `added_breaks`: whether the copy put a line break of its own before each notice, which it
// does where the bytes written so far do not end a line.
CopyAccount account_for(const std::string& got, const std::string& taken, bool added_breaks) {
    static const std::string opening = "[server_setup: ";
    CopyAccount account;
    for (std::size_t at = 0; at < got.size() && account.in_order;) {
        std::size_t notice = got.find(opening, at);
        std::size_t run = std::min(notice, got.size()) - at;
        if (notice != std::string::npos && added_breaks && notice > 0) {
            account.in_order = got[notice - 1] == '\n';
            --run;
        }
        account.in_order =
            account.in_order && got.compare(at, run, taken, account.accounted, run) == 0;
        account.accounted += run;
        account.written += run;
        if (notice == std::string::npos) break;
        std::size_t end = got.find('\n', notice);
        if (end == std::string::npos) break;  // the rest of the notice is still to come
        std::size_t dropped = std::stoul(got.substr(notice + opening.size()));
        account.in_order = account.in_order &&
                           got.substr(notice, end + 1 - notice) == dropped_bytes_notice(dropped);
        account.accounted += dropped;
        ++account.gaps;
        at = end + 1;
    }
    return account;
}

class OutputCopyTest : public ::testing::Test {
  protected:
    OutputCopyTest() {
        // As in the program, which Tcl has ignore it: a write to a closed pipe fails instead.
        std::signal(SIGPIPE, SIG_IGN);
        if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    // The write end stays open: a copy's writer may still be in a write on it.
    ~OutputCopyTest() override { ::close(ends_[0]); }

    int read_end() const { return ends_[0]; }
    int write_end() const { return ends_[1]; }

    // What the pipe brings until `done` holds for it, or nothing comes for 5 s.
    std::string read_until(const std::function<bool(const std::string&)>& done) {
        std::string got;
        char buffer[1 << 16];
        pollfd readable{ends_[0], POLLIN, 0};
        while (!done(got) && ::poll(&readable, 1, 5000) == 1) {
            ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int ends_[2];
};

// Nobody reads: the takes return, and once the reader comes it gets the oldest bytes the copy
// had started to write, a line that counts those dropped, and the newest: the end of the output,
// where a failure's reason is. What comes later follows them.
TEST_F(OutputCopyTest, a_reader_that_stalls_holds_up_no_take_and_gets_the_newest_bytes) {
    const std::size_t backlog = 256 << 10;
    const std::string flood = numbered_lines(2 << 20);
    OutputCopy copy(write_end(), backlog);
    // Takes of about 4 KB that end lines, as a command's reads come: the copy has written whole
    // takes where a gap begins, so it adds no line break of its own.
    for (std::size_t at = 0; at < flood.size();) {
        std::size_t end = std::min(flood.find('\n', at + 4000), flood.size() - 1) + 1;
        copy.take(std::string_view(flood).substr(at, end - at));
        at = end;
    }
    auto whole = [&](const std::string& got) {
        return account_for(got, flood, false).accounted == flood.size();
    };
    std::string got = read_until(whole);
    CopyAccount account = account_for(got, flood, false);
    EXPECT_TRUE(account.in_order);
    EXPECT_EQ(account.accounted, flood.size());
    EXPECT_GE(account.gaps, 1);
    EXPECT_GE(account.written, backlog);
    EXPECT_TRUE(got.ends_with(flood.substr(flood.size() - backlog)));
    copy.take("after the gap\n");
    EXPECT_EQ(read_until([](const std::string& got) { return got.ends_with("\n"); }),
              "after the gap\n");
}

// A gap that opens in the middle of a line: the notice still has a line of its own.
TEST_F(OutputCopyTest, a_notice_after_part_of_a_line_starts_a_line_of_its_own) {
    OutputCopy copy(write_end(), 8);
    copy.take("abc");
    EXPECT_EQ(read_until([](const std::string& got) { return got.size() >= 3; }), "abc");
    // One take longer than the backlog: only its last 8 bytes are kept.
    copy.take(std::string(1 << 10, 'x') + "the end\n");
    const std::string expected = "\n" + dropped_bytes_notice(1 << 10) + "the end\n";
    EXPECT_EQ(read_until([&](const std::string& got) { return got.size() >= expected.size(); }),
              expected);
}

// A copy that ends while its writer is stuck returns at once; the reader that comes at last
// still gets what it had taken, and the count of what it had not.
TEST_F(OutputCopyTest, the_end_of_a_copy_waits_for_no_stalled_reader) {
    const std::string flood = numbered_lines(2 << 20);
    std::optional<OutputCopy> copy(std::in_place, write_end(), 256 << 10);
    copy->take(flood);
    copy.reset();
    std::string got = read_until([&](const std::string& got) {
        return account_for(got, flood, false).accounted == flood.size();
    });
    CopyAccount account = account_for(got, flood, false);
    EXPECT_TRUE(account.in_order);
    EXPECT_EQ(account.accounted, flood.size());
    EXPECT_EQ(account.written, std::size_t{256} << 10);
    EXPECT_TRUE(got.starts_with("[server_setup: "));  // nothing written before the gap
}

TEST_F(OutputCopyTest, what_fits_is_all_written_before_the_copy_is_gone) {
    const std::string text = numbered_lines(500 << 10);
    std::string got;
    std::thread reader([&] {
        got = read_until([&](const std::string& got) { return got.size() >= text.size(); });
    });
    {
        OutputCopy copy(write_end(), 1 << 20);
        copy.take(text);
    }
    reader.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

// The copy's end waits for a reader that keeps taking bytes, however slowly, and for a write
// end that another process made non-blocking, which fills and drains: when it returns, every
// byte is in the pipe or read.
TEST_F(OutputCopyTest, a_slow_but_steady_reader_gets_every_byte_when_the_copy_ends) {
    for (bool non_blocking : {false, true}) {
        SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
        if (non_blocking) ::fcntl(write_end(), F_SETFL, ::fcntl(write_end(), F_GETFL) | O_NONBLOCK);
        const std::string text = numbered_lines(600 << 10);
        // What the reader has read, set in its pause; measured only while it pauses, so that no
        // read is half counted.
        std::mutex pause;
        std::size_t read_so_far = 0;
        bool pausing = false;
        std::string got;
        std::thread reader([&] {
            // A pipe's worth every 60 ms: the copy's end waits far longer than its patience
            // with a writer that makes no progress.
            got = read_until([&](const std::string& so_far) {
                {
                    std::lock_guard held(pause);
                    read_so_far = so_far.size();
                    if (read_so_far >= text.size()) return true;
                    pausing = true;
                }
                std::this_thread::sleep_for(60ms);
                std::lock_guard held(pause);
                pausing = false;
                return false;
            });
        });
        {
            OutputCopy copy(write_end(), 1 << 20);
            copy.take(text);
        }
        // Once the copy has ended every byte is with the reader or in the pipe.
        for (bool measured = false; !measured;) {
            std::unique_lock held(pause);
            if (!pausing && read_so_far < text.size()) {
                held.unlock();
                std::this_thread::sleep_for(1ms);
                continue;
            }
            int in_pipe = 0;
            ::ioctl(read_end(), FIONREAD, &in_pipe);
            EXPECT_GE(read_so_far + static_cast<std::size_t>(in_pipe), text.size());
            measured = true;
        }
        reader.join();
        EXPECT_TRUE(got == text);
    }
}

// No thread runs before the first take: a program that never runs a command starts none.
TEST_F(OutputCopyTest, no_thread_starts_before_the_first_take) {
    auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/task")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = threads();
    std::optional<OutputCopy> copy(std::in_place, write_end());
    EXPECT_EQ(threads(), before);
    copy->take("x\n");
    EXPECT_EQ(threads(), before + 1);
    EXPECT_EQ(read_until([](const std::string& got) { return got.ends_with("\n"); }), "x\n");
}

}  // namespace
}  // namespace server_setup::process
