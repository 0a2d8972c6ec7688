#include "provision/output_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>

namespace server_setup::provision {
namespace {

// Lines of a numbered text, so that any gap or reordering shows.
std::string numbered_lines(std::size_t bytes) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

// What came out of the copy, read against what it took: runs of the taken bytes in order,
// each gap between them a notice that counts it exactly.
struct CopyAccount {
    std::size_t accounted = 0;  // bytes of `taken` written or counted as dropped
    std::size_t written = 0;
    int gaps = 0;
    bool in_order = true;
};

CopyAccount account_for(const std::string& got, const std::string& taken) {
    static const std::string opening = "[server_setup: ";
    CopyAccount account;
    for (std::size_t at = 0; at < got.size() && account.in_order;) {
        std::size_t notice = got.find(opening, at);
        std::size_t run = std::min(notice, got.size()) - at;
        // A gap cut in a line: the notice starts a line of its own all the same.
        if (notice != std::string::npos && run > 0 && account.accounted + run <= taken.size() &&
            taken[account.accounted + run - 1] != '\n') {
            --run;
        }
        account.in_order = got.compare(at, run, taken, account.accounted, run) == 0;
        account.accounted += run;
        account.written += run;
        if (notice == std::string::npos) break;
        std::size_t end = got.find('\n', notice);
        if (end == std::string::npos) break;  // the rest of the notice is still to come
        std::size_t dropped = std::stoul(got.substr(notice + opening.size()));
        account.in_order = got.substr(notice, end + 1 - notice) == dropped_bytes_notice(dropped);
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

// Nobody reads: the takes return, what fits is kept in order, and once the reader comes a
// line after each run of kept bytes counts those dropped; what comes later follows them.
TEST_F(OutputCopyTest, a_reader_that_stalls_holds_up_no_take_and_the_gap_is_counted) {
    const std::size_t backlog = 256 << 10;
    const std::string flood = numbered_lines(2 << 20);
    OutputCopy copy(write_end(), backlog);
    // Takes of about 4 KB, as a command's reads come.
    for (std::size_t at = 0; at < flood.size();) {
        std::size_t end = std::min(flood.find('\n', at + 4000), flood.size() - 1) + 1;
        copy.take(std::string_view(flood).substr(at, end - at));
        at = end;
    }
    std::string got = read_until(
        [&](const std::string& got) { return account_for(got, flood).accounted == flood.size(); });
    CopyAccount account = account_for(got, flood);
    EXPECT_TRUE(account.in_order);
    EXPECT_EQ(account.accounted, flood.size());
    EXPECT_GE(account.gaps, 1);
    EXPECT_GE(account.written, backlog);
    copy.take("after the gap\n");
    EXPECT_EQ(read_until([](const std::string& got) { return got.ends_with("\n"); }),
              "after the gap\n");
}

// A copy that ends while its writer is stuck returns at once; the reader that comes at last
// still gets what it had taken, and the count of what it had not.
TEST_F(OutputCopyTest, the_end_of_a_copy_waits_for_no_stalled_reader) {
    const std::string flood = numbered_lines(2 << 20);
    std::optional<OutputCopy> copy(std::in_place, write_end(), 256 << 10);
    copy->take(flood);
    copy.reset();
    std::string got = read_until(
        [&](const std::string& got) { return account_for(got, flood).accounted == flood.size(); });
    CopyAccount account = account_for(got, flood);
    EXPECT_TRUE(account.in_order);
    EXPECT_EQ(account.accounted, flood.size());
    EXPECT_EQ(account.written, std::size_t{256} << 10);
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

}  // namespace
}  // namespace server_setup::provision
