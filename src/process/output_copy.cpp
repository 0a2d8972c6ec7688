#include "process/output_copy.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace server_setup::process {
namespace {

// How long the destructor waits for a writer that writes nothing.
constexpr std::chrono::milliseconds stuck_after{500};

// A blocking write to a pipe returns only once all of it is in: pieces of a pipe's default
// size let a slow reader's progress show.
constexpr std::size_t largest_write = 64 << 10;

}  // namespace

// Gives up only where nobody can be told any more: a closed or broken descriptor. One that
// another process made non-blocking is waited for here, in the writer's own thread.
void OutputCopy::write_fully(int descriptor, std::string_view bytes, State& state) {
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), std::min(bytes.size(), largest_write));
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            std::lock_guard lock(state.mutex);
            state.written += static_cast<std::size_t>(written);
            state.changed.notify_all();
        } else if (written < 0 && errno == EAGAIN) {
            pollfd writable{descriptor, POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

std::string dropped_bytes_notice(std::size_t count) {
    return "[server_setup: " + std::to_string(count) + " bytes of output not copied here]\n";
}

OutputCopy::OutputCopy(int descriptor, std::size_t backlog)
    : descriptor_(descriptor), state_(std::make_shared<State>()), backlog_limit_(backlog) {}

OutputCopy::~OutputCopy() {
    if (!started_) return;
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->changed.notify_all();
    for (std::size_t seen = state_->written;; seen = state_->written) {
        bool finished = state_->changed.wait_for(lock, stuck_after, [&] {
            return (state_->backlog.empty() && !state_->writing) || state_->written != seen;
        });
        if (!finished || (state_->backlog.empty() && !state_->writing)) return;
    }
}

void OutputCopy::take(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!started_) {
        // Detached: a write that never returns must not hold up the program's exit.
        std::thread(write_all, descriptor_, state_).detach();
        started_ = true;
    }
    std::lock_guard lock(state_->mutex);
    std::string& backlog = state_->backlog;
    backlog.append(bytes);
    const std::size_t over = backlog.size() - std::min(backlog.size(), backlog_limit_);
    backlog.erase(0, over);
    state_->dropped += over;
    state_->changed.notify_all();
}

void OutputCopy::write_all(int descriptor, std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return !state->backlog.empty() || state->closing; });
        if (state->backlog.empty()) return;
        std::string chunk = std::exchange(state->backlog, std::string());
        // The oldest bytes go, so the gap lies between what has been written and the backlog.
        if (state->dropped > 0) {
            std::string notice = dropped_bytes_notice(std::exchange(state->dropped, 0));
            chunk.insert(0, state->at_line_start ? notice : "\n" + notice);
        }
        state->at_line_start = chunk.back() == '\n';
        state->writing = true;
        lock.unlock();
        write_fully(descriptor, chunk, *state);
        lock.lock();
        state->writing = false;
        state->changed.notify_all();
    }
}

}  // namespace server_setup::process
