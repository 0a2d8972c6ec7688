// Trimming of Unicode white space (the 29 characters of Unicode's White_Space property) from
// both ends of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace server_setup::ui {

bool is_white_space(char32_t character);
std::string trim_white_space(std::string_view utf8);

}  // namespace server_setup::ui
