// A themed entry that shows a hint, its placeholder, while the user has put nothing into it.
// The hint is the entry's real content (and so its variable's value) while shown, drawn in a
// hint colour of the theme in use and never masked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tk/interp.hpp"

namespace server_setup::ui {

class PlaceholderEntry {
  public:
    // Creates the ttk::entry `path`; `options` (such as -textvariable) go to it unchanged.
    PlaceholderEntry(tk::Interp& interp, std::string path, std::string placeholder,
                     std::optional<std::string> show_character = std::nullopt,
                     const std::vector<tk::Obj>& options = {});
    PlaceholderEntry(const PlaceholderEntry&) = delete;
    PlaceholderEntry& operator=(const PlaceholderEntry&) = delete;

    void insert_placeholder();
    void remove_placeholder();
    void foc_in();
    void foc_out();
    void update_placeholder_color();

    // Puts `text` in as typed: the hint goes, and the mask applies.
    void replace_text(const std::string& text);

    const std::string& path() const { return path_; }
    bool has_placeholder() const { return has_placeholder_; }
    bool masked() const { return show_character_.has_value() && !show_character_->empty(); }

  private:
    void before_paste_selection();
    void after_paste_selection();
    std::string hint_color();
    void configure(const char* option, const std::string& value);

    tk::Interp& interp_;
    std::string path_;
    std::string placeholder_;
    std::optional<std::string> show_character_;
    std::string default_show_;
    std::string default_fg_color_;
    const std::string placeholder_fg_color_light_ = "x11gray";   // #BEBEBE; Tk's "gray" is #808080
    const std::string placeholder_fg_color_dark_ = "lightgray";  // #D3D3D3
    bool has_placeholder_ = false;
    bool hint_taken_for_paste_ = false;
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
