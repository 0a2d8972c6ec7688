/*
 * Turns four termination signals into bytes on a non-blocking pipe that an event loop can watch.
 * The handler writes the signal's number, and take() reads one back per call, in order of arrival.
 * The handler and the saved actions are file-wide, so write_end is set before the handlers go in,
 * and the old actions return before the pipe closes.
 */
#include "process/termination_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace server_setup::process {
namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
int write_end = -1;  // the handler's only state: writing to a pipe is async-signal-safe
struct sigaction previous[std::size(handled)];

void on_signal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    // On a full pipe the write fails at once and the byte is dropped; errno is restored because
    // the interrupted code may still read it.
    [[maybe_unused]] ssize_t written = ::write(write_end, &number, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    if (write_end != -1) throw std::logic_error("TerminationSignals: one at a time");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == -1) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    read_end_ = ends[0];
    write_end = ends[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(handled); ++i) sigaction(handled[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
    for (size_t i = 0; i < std::size(handled); ++i) sigaction(handled[i], &previous[i], nullptr);
    ::close(write_end);
    ::close(read_end_);
    write_end = -1;
}

int TerminationSignals::take() {
    unsigned char number = 0;
    return ::read(read_end_, &number, 1) == 1 ? number : 0;
}

}  // namespace server_setup::process
