// The window's two colour themes, "light" (on the toolkit's "default") and "dark" (on "clam").
#pragma once

#include <string_view>

#include "tk/interp.hpp"

namespace server_setup::ui {

inline constexpr std::string_view light_theme = "light";
inline constexpr std::string_view dark_theme = "dark";

// A classic listbox's colours in a theme: the drop-down list of a combobox, which the themes'
// styles do not reach (Tk makes it white in every theme unless told).
struct ListColours {
    const char* background;
    const char* foreground;
    const char* select_background;
    const char* select_foreground;
};
const ListColours& list_colours(bool dark);

// Creates both themes; once per interpreter. Leaves neither selected.
void create_themes(tk::Interp& interp);
void use_theme(tk::Interp& interp, std::string_view name);
std::string theme_in_use(tk::Interp& interp);

}  // namespace server_setup::ui
