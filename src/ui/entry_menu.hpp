// The context menu of the form's entries: Cut, Copy, Paste, Delete and Select All, each
// greyed out when it cannot act, and "Generate" for a field that can take a generated secret.
// A masked field's text never reaches the clipboard from it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tk/interp.hpp"
#include "ui/placeholder_entry.hpp"

namespace server_setup::ui {

class EntryMenu {
  public:
    EntryMenu(tk::Interp& interp, std::string path);
    EntryMenu(const EntryMenu&) = delete;
    EntryMenu& operator=(const EntryMenu&) = delete;

    // Button 3 on `entry` opens the menu; `generate`, if given, fills the field.
    void attach(PlaceholderEntry& entry, std::function<void()> generate = nullptr);
    // The same for a read-only entry, whose text can only be selected and copied.
    void attach_read_only(const std::string& entry);
    void update_theme(bool dark_mode);

  private:
    struct Target {
        std::string path;
        PlaceholderEntry* entry;  // null for a read-only entry
        std::function<void()> generate;
    };
    void bind(Target target);
    void post(const Target& target, const std::string& x, const std::string& y);
    void add_item(const std::string& label, bool enabled, std::function<void()> action);
    void paste(PlaceholderEntry& entry);
    bool clipboard_holds_text();

    tk::Interp& interp_;
    std::string path_;
    std::vector<tk::Command> attached_;  // one a field, for its Button 3
    std::vector<tk::Command> items_;     // the open menu's, made anew at each post
};

}  // namespace server_setup::ui
