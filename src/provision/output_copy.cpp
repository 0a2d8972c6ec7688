#include "provision/output_copy.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace server_setup::provision {
namespace {

// How long the destructor waits for a writer that writes nothing.
constexpr std::chrono::milliseconds stuck_after{500};

// Gives up only where nobody can be told any more: a closed or broken descriptor. One that
// another process made non-blocking is waited for here, in the writer's own thread.
void write_fully(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EAGAIN) {
            pollfd writable{descriptor, POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace

std::string dropped_bytes_notice(std::size_t count) {
    return "[server_setup: " + std::to_string(count) + " bytes of output not copied here]\n";
}

OutputCopy::OutputCopy(int descriptor, std::size_t backlog)
    : state_(std::make_shared<State>()), backlog_limit_(backlog) {
    // Detached: a write that never returns must not hold up the program's exit.
    std::thread(write_all, descriptor, state_).detach();
}

OutputCopy::~OutputCopy() {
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
    std::lock_guard lock(state_->mutex);
    std::size_t room = backlog_limit_ - std::min(backlog_limit_, state_->backlog.size());
    std::size_t kept = std::min(room, bytes.size());
    state_->backlog.append(bytes.substr(0, kept));
    state_->dropped += bytes.size() - kept;
    if (kept > 0) state_->changed.notify_all();
}

void OutputCopy::write_all(int descriptor, std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return !state->backlog.empty() || state->closing; });
        if (state->backlog.empty()) return;
        std::string chunk = std::exchange(state->backlog, std::string());
        // Bytes are dropped only while the backlog is full, so the gap is at its end.
        if (state->dropped > 0) {
            if (chunk.back() != '\n') chunk += '\n';
            chunk += dropped_bytes_notice(std::exchange(state->dropped, 0));
        }
        state->writing = true;
        lock.unlock();
        write_fully(descriptor, chunk);
        lock.lock();
        state->writing = false;
        state->written += chunk.size();
        state->changed.notify_all();
    }
}

}  // namespace server_setup::provision
