// Random strings for secrets, drawn from the kernel's cryptographically secure source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server_setup::ui {

inline constexpr std::string_view secret_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@$^&*_+-=";

// Each character is chosen independently and uniformly among the bytes of `characters`
// (at most 256, none repeated for a uniform choice of characters).
std::string generate_random_string(std::size_t length = 32,
                                   std::string_view characters = secret_characters);

}  // namespace server_setup::ui
