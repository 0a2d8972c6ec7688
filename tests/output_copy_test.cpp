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
    text.resize(bytes);
    return text;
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

// Where the copy left bytes out: the kept bytes in order, from the first, then the notice.
// Returns how many were kept.
std::size_t expect_a_counted_gap(const std::string& got, const std::string& taken) {
    const std::size_t notice = got.find("[server_setup: ");
    EXPECT_NE(notice, std::string::npos) << got.size() << " bytes, no notice";
    if (notice == std::string::npos) return 0;
    std::size_t kept = notice;
    if (taken[kept - 1] != '\n') --kept;  // the notice starts a line of its own
    EXPECT_LT(kept, taken.size());
    EXPECT_TRUE(got.substr(0, kept) == taken.substr(0, kept));
    EXPECT_EQ(got.substr(notice, got.find('\n', notice) + 1 - notice),
              dropped_bytes_notice(taken.size() - kept));
    return kept;
}

// Nobody reads: the takes return, what fits is kept in order, and once the reader comes one
// line after the kept bytes counts those dropped; what comes later follows it.
TEST_F(OutputCopyTest, a_reader_that_stalls_holds_up_no_take_and_the_gap_is_counted) {
    const std::size_t backlog = 256 << 10;
    const std::string flood = numbered_lines(2 << 20);
    OutputCopy copy(write_end(), backlog);
    for (std::size_t at = 0; at < flood.size(); at += 4096) copy.take(flood.substr(at, 4096));

    std::string got = read_until([](const std::string& got) {
        return got.ends_with(" bytes of output not copied here]\n");
    });
    EXPECT_GE(expect_a_counted_gap(got, flood), backlog);
    copy.take("after the gap\n");
    EXPECT_EQ(read_until([](const std::string& got) { return got.ends_with("\n"); }),
              "after the gap\n");
}

// A copy that ends while its writer is stuck returns at once; the reader that comes at last
// still gets what it had taken.
TEST_F(OutputCopyTest, the_end_of_a_copy_waits_for_no_stalled_reader) {
    const std::string flood = numbered_lines(2 << 20);
    std::optional<OutputCopy> copy(std::in_place, write_end(), 256 << 10);
    copy->take(flood);
    copy.reset();
    std::string got = read_until([](const std::string& got) {
        return got.ends_with(" bytes of output not copied here]\n");
    });
    expect_a_counted_gap(got, flood);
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
