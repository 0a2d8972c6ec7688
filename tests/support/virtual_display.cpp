/*
 * Starts an Xvfb process with its own authority file and points DISPLAY and XAUTHORITY at it. The
 * order matters: the cookie is in the file before the server starts, the server reports its number
 * through a pipe, and only then is the client's entry added and the environment set. stop() ends
 * the server and removes the directory, both on destruction and when starting fails.
 */
#include "support/virtual_display.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

namespace server_setup::testing {
namespace {

// Sixteen random bytes, written as 32 hex digits, high half first: 0xA7 gives "a7".
std::string new_cookie() {
    std::random_device source;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        const char digits[] = "0123456789abcdef";
        unsigned byte = source() & 0xFF;
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

void add_cookie(const std::filesystem::path& file, const std::string& display,
                const std::string& cookie) {
    // The lone "." is xauth's short form for the MIT-MAGIC-COOKIE-1 protocol.
    std::string command = "xauth -q -f '" + file.string() + "' add " + display + " . " + cookie;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// What Xvfb writes to its -displayfd once it listens: the display's number and a line feed.
std::string read_display_number(int descriptor) {
    std::string number;
    for (char c; number.empty() || number.back() != '\n';) {
        pollfd ready{descriptor, POLLIN, 0};
        // Waits up to 20 seconds for each byte. If Xvfb exits early, the pipe's end makes read
        // return 0, which fails at once.
        if (poll(&ready, 1, 20000) != 1 || read(descriptor, &c, 1) != 1) {
            throw std::runtime_error("Xvfb did not start");
        }
        number += c;
    }
    number.pop_back();
    return number;
}

}  // namespace

VirtualDisplay::VirtualDisplay(int dpi) {
    std::string pattern = std::filesystem::temp_directory_path() / "server_setup_display.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    // The destructor does not run for an object whose constructor throws, so the server and
    // directory are cleaned up here.
    try {
        start(dpi);
    } catch (...) {
        stop();
        throw;
    }
}

void VirtualDisplay::start(int dpi) {
    const std::filesystem::path authority = directory_ / "authority";
    // The server takes every cookie in its file, whatever display the entry names; a client
    // looks its own up by number, which is known only once the server has chosen it.
    const std::string cookie = new_cookie();
    write_file(authority, "");  // xauth would warn that it makes the file
    add_cookie(authority, ":0", cookie);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    server_ = fork();
    if (server_ == 0) {
        close(pipe_ends[0]);
        std::string fd = std::to_string(pipe_ends[1]);
        std::string dpi_text = std::to_string(dpi);
        // Xvfb inherits the pipe's write end across exec, under the same descriptor number that
        // -displayfd names.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", authority.c_str(), "-screen", "0",
               "1280x1024x24", "-dpi", dpi_text.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // Reached only when exec fails; the exit closes the pipe, and the parent stops waiting for
        // a number.
        _exit(127);
    }
    // With the parent's copy closed, the server's exit shows as the end of the pipe.
    close(pipe_ends[1]);
    std::string number;
    try {
        // Checked inside the try, so that a failed fork also closes the read end.
        if (server_ == -1) throw std::runtime_error("fork failed");
        number = read_display_number(pipe_ends[0]);
    } catch (...) {
        close(pipe_ends[0]);
        throw;
    }
    close(pipe_ends[0]);
    add_cookie(authority, ":" + number, cookie);
    environment_.set("DISPLAY", ":" + number);
    environment_.set("XAUTHORITY", authority.string());
}

void VirtualDisplay::stop() {
    // The server's pid is -1 before a fork and after a failed one, and kill(-1) would signal every
    // process the user may signal.
    if (server_ > 0) {
        kill(server_, SIGTERM);
        // Reaps the child, so no zombie stays, and the server is gone before its directory is.
        waitpid(server_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

VirtualDisplay::~VirtualDisplay() {
    stop();
}

}  // namespace server_setup::testing
