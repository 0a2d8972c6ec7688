/*
 * Shows the chosen folder in a read-only entry beside a button that opens Tk's directory dialog.
 * The path lives in a global Tcl variable tied to the entry, so setting the variable updates what
 * is shown and folder() reads the same value back. A choice is stored first and then passed to the
 * callback.
 */
#include "ui/folder_row.hpp"

namespace server_setup::ui {
namespace {

const char* const folder_value = "::deployment_folder";

}  // namespace

FolderRow::FolderRow(tk::Interp& interp, const std::string& path, const std::string& folder,
                     EntryMenu& menu, std::function<void(const std::string&)> chosen)
    : path(path),
      entry(path + ".entry"),
      button(path + ".choose"),
      interp_(interp),
      chosen_(std::move(chosen)) {
    interp_.call({"ttk::frame", path});
    interp_.call({"ttk::label", path + ".label", "-text", "Folder"});
    interp_.call({"pack", path + ".label", "-anchor", "w", "-padx", 5});
    interp_.set_var(folder_value, folder);
    // Read-only: selectable and copyable, never typed into. Tab passes it by, straight to
    // "Choose…".
    interp_.call({"ttk::entry", entry, "-textvariable", folder_value, "-takefocus", 0});
    interp_.call({entry, "state", "readonly"});
    menu.attach_read_only(entry);
    handlers_.push_back(interp_.create_command([this](const auto&) { choose(); }));
    interp_.call(
        {"ttk::button", button, "-text", "Choose\u2026", "-command", handlers_.back().name()});
    // Packed before the entry, so that in a narrow window the entry shrinks and the button keeps
    // its room.
    interp_.call({"pack", button, "-side", "right", "-padx", 5, "-pady", 2});
    interp_.call(
        {"pack", entry, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 5, "-pady", 2});
}

std::string FolderRow::folder() {
    return interp_.get_var(folder_value);
}

void FolderRow::choose() {
    const std::string picked =
        interp_.call({"tk_chooseDirectory", "-mustexist", 1, "-title", "Choose the folder",
                      "-initialdir", folder(), "-parent", "."});
    if (picked.empty()) return;  // Cancel
    interp_.set_var(folder_value, picked);
    // Scrolls to the end of a long path, where the folder's own name stands.
    interp_.call({entry, "xview", "end"});
    chosen_(picked);
}

}  // namespace server_setup::ui
