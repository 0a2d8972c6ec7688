#include "ui/random_string.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace server_setup::ui {
namespace {

unsigned char random_byte() {
    unsigned char byte = 0;
    while (getrandom(&byte, 1, 0) != 1) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    return byte;
}

}  // namespace

std::string generate_random_string(std::size_t length, std::string_view characters) {
    if (characters.empty() || characters.size() > 256) {
        throw std::invalid_argument("generate_random_string: needs 1 to 256 characters");
    }
    // Bytes at or above the largest multiple of the set's size are drawn again, so that every
    // character is equally likely (a plain modulo would favour the first 256 % size ones).
    const unsigned limit = 256 - 256 % characters.size();
    std::string result;
    result.reserve(length);
    while (result.size() < length) {
        unsigned byte = random_byte();
        if (byte < limit) result += characters[byte % characters.size()];
    }
    return result;
}

}  // namespace server_setup::ui
