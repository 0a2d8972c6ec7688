// The window's two colour themes, "light" (on the toolkit's "default") and "dark" (on "clam").
#pragma once

#include <string_view>

#include "tk/interp.hpp"

namespace server_setup::ui {

inline constexpr std::string_view light_theme = "light";
inline constexpr std::string_view dark_theme = "dark";

// Creates both themes; once per interpreter. Leaves neither selected.
void create_themes(tk::Interp& interp);
void use_theme(tk::Interp& interp, std::string_view name);
std::string theme_in_use(tk::Interp& interp);

}  // namespace server_setup::ui
