#include "ui/themes.hpp"

namespace server_setup::ui {
namespace {

struct StyleSetting {
    const char* style;
    const char* option;
    const char* light;
    const char* dark;
};

// Each theme is these settings and nothing else: no state maps but the combobox's, so buttons do
// not change colour on hover or press, and every option not named here falls back to its
// element's default.
constexpr StyleSetting style_settings[] = {
    {"TFrame", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabel", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabel", "-foreground", "#000000", "#E0E0E0"},
    {"TLabelframe", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabelframe", "-foreground", "#000000", "#E0E0E0"},
    {"TLabelframe.Label", "-background", "#f0f0f0", "#2E2E2E"},
    {"TLabelframe.Label", "-foreground", "#FF8C00", "#FFA500"},
    {"TLabelframe.Label", "-font", "Arial 12 bold", "Arial 14 bold"},
    {"TLabelframe.Label", "-anchor", "center", "center"},
    {"TEntry", "-fieldbackground", "#ffffff", "#3C3F41"},
    {"TEntry", "-foreground", "#000000", "#E0E0E0"},
    {"TEntry", "-insertcolor", "#000000", "#E0E0E0"},
    {"TButton", "-background", "#e0e0e0", "#5A5A5A"},
    {"TButton", "-foreground", "#000000", "#FFFFFF"},
    {"TCombobox", "-fieldbackground", "#ffffff", "#3C3F41"},
    {"TCombobox", "-foreground", "#000000", "#E0E0E0"},
    {"TCombobox", "-background", "#e0e0e0", "#5A5A5A"},
    {"TCombobox", "-arrowcolor", "#000000", "#E0E0E0"},
    {"TCheckbutton", "-background", "#f0f0f0", "#2E2E2E"},
    {"TCheckbutton", "-foreground", "#000000", "#E0E0E0"},
    {"Orange.TLabel", "-background", "#f0f0f0", "#2E2E2E"},
    {"Orange.TLabel", "-foreground", "#FF8C00", "#FFA500"},
};

void create_theme(tk::Interp& interp, std::string_view name, std::string_view parent, bool dark) {
    interp.call({"ttk::style", "theme", "create", name, "-parent", parent});
    // "ttk::style configure" sets the theme in use, so each theme is filled while selected.
    use_theme(interp, name);
    for (const StyleSetting& setting : style_settings) {
        interp.call({"ttk::style", "configure", setting.style, setting.option,
                     dark ? setting.dark : setting.light});
    }
    // A read-only combobox (the logs window's "Service") draws its field in the readonly
    // state's colours, which the parent themes map to their own.
    const char* field = dark ? "#3C3F41" : "#ffffff";
    const char* text = dark ? "#E0E0E0" : "#000000";
    interp.call({"ttk::style", "map", "TCombobox", "-fieldbackground",
                 tk::Obj::list({"readonly", field}), "-foreground",
                 tk::Obj::list({"readonly", text}), "-selectbackground",
                 tk::Obj::list({"readonly", field}), "-selectforeground",
                 tk::Obj::list({"readonly", text})});
}

}  // namespace

const ListColours& list_colours(bool dark) {
    // The combobox's field colours, and a selection that stands out from them.
    static constexpr ListColours dark_list{"#3C3F41", "#E0E0E0", "#5A5A5A", "#FFFFFF"};
    static constexpr ListColours light_list{"#ffffff", "#000000", "#c3c3c3", "#000000"};
    return dark ? dark_list : light_list;
}

void create_themes(tk::Interp& interp) {
    std::string previous = theme_in_use(interp);
    create_theme(interp, light_theme, "default", false);
    create_theme(interp, dark_theme, "clam", true);
    use_theme(interp, previous);
}

void use_theme(tk::Interp& interp, std::string_view name) {
    interp.call({"ttk::style", "theme", "use", name});
}

std::string theme_in_use(tk::Interp& interp) {
    return interp.call({"ttk::style", "theme", "use"});
}

}  // namespace server_setup::ui
