// A copy of the commands' output to a descriptor that may not be read (a pager that stopped,
// a stalled log reader): taking bytes never waits. A thread of its own, started by the first
// take, writes them. The backlog is bounded and keeps the newest bytes, where a failure's reason
// is: the oldest go, and a line written in their place says how many.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace server_setup::process {

class OutputCopy {
  public:
    static constexpr std::size_t default_backlog = 1 << 20;

    explicit OutputCopy(int descriptor, std::size_t backlog = default_backlog);
    // Waits while the writes go on and something is left to write; gives up at a writer that
    // has made no progress for a while, and leaves it to end with the process.
    ~OutputCopy();
    OutputCopy(const OutputCopy&) = delete;
    OutputCopy& operator=(const OutputCopy&) = delete;

    // Queues the bytes, or drops those that do not fit; never waits for the descriptor.
    void take(std::string_view bytes);

  private:
    // Shared with the writer thread, which may outlive this object while its write blocks.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string backlog;
        std::size_t dropped = 0;
        std::size_t written = 0;  // bytes so far, to tell a writer that moves from a stuck one
        bool writing = false;
        bool closing = false;
        bool at_line_start = true;  // of what has been written, for the notice's own line
    };
    static void write_all(int descriptor, std::shared_ptr<State> state);
    static void write_fully(int descriptor, std::string_view bytes, State& state);

    int descriptor_;
    std::shared_ptr<State> state_;
    std::size_t backlog_limit_;
    bool started_ = false;
};

// The line that says where the copy left bytes out.
std::string dropped_bytes_notice(std::size_t count);

}  // namespace server_setup::process
