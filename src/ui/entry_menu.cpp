/*
 * Serves several entries with one Tk menu that is emptied and refilled at each right click.
 * Attaching an entry binds Button 3 to a command that holds its Target; the click leads to post,
 * which reads the entry's state, adds the items with their actions and pops the menu up. The menu
 * refers to its commands by name, so the Command objects have to be kept for as long as Tk may
 * call them. An attached PlaceholderEntry is held by pointer and must outlive its binding.
 */
#include "ui/entry_menu.hpp"

namespace server_setup::ui {

EntryMenu::EntryMenu(tk::Interp& interp, std::string path)
    : interp_(interp), path_(std::move(path)) {
    interp_.call({"menu", path_, "-tearoff", 0});
}

void EntryMenu::attach(PlaceholderEntry& entry, std::function<void()> generate) {
    bind(Target{entry.path(), &entry, std::move(generate)});
}

void EntryMenu::attach_read_only(const std::string& entry) {
    bind(Target{entry, nullptr, nullptr});
}

void EntryMenu::bind(Target target) {
    // Copied first, because the lambda below takes the target over and the bind call still needs
    // the path.
    const std::string path = target.path;
    attached_.push_back(interp_.create_command(
        [this, target = std::move(target)](const std::vector<std::string>& at) {
            post(target, at.at(0), at.at(1));
        }));
    // %X and %Y are the pointer's place on the screen, not in the widget, which is what tk_popup
    // expects.
    interp_.call({"bind", path, "<Button-3>", attached_.back().name() + " %X %Y"});
}

void EntryMenu::update_theme(bool dark_mode) {
    interp_.call({path_, "configure", "-background", dark_mode ? "#2E2E2E" : "#f0f0f0",
                  "-foreground", dark_mode ? "#E0E0E0" : "#000000", "-activebackground",
                  dark_mode ? "#5A5A5A" : "#e0e0e0", "-activeforeground",
                  dark_mode ? "#FFFFFF" : "#000000", "-disabledforeground",
                  dark_mode ? "#808080" : "#a3a3a3"});
}

void EntryMenu::post(const Target& target, const std::string& x, const std::string& y) {
    const std::string& w = target.path;
    // A read-only entry has no PlaceholderEntry, so the null test alone rules out Cut, Paste and
    // Delete for it.
    const bool editable =
        target.entry != nullptr && interp_.call({w, "instate", "!disabled"}) == "1";
    const bool selected = interp_.call({w, "selection", "present"}) == "1";
    // As in GTK's password entries: a secret never leaves the form by the clipboard.
    const bool copyable = selected && (target.entry == nullptr || !target.entry->masked());
    // Holds the path by value, since the action runs on a later click, when post has returned.
    auto event = [this, w](const char* name) {
        return [this, w, name] { interp_.call({"event", "generate", w, name}); };
    };
    interp_.call({path_, "delete", 0, "end"});
    // The old commands go only after the menu entries that name them; they can't go when post
    // ends, as an item may be picked after that.
    items_.clear();
    add_item("Cut", copyable && editable, event("<<Cut>>"));
    add_item("Copy", copyable, event("<<Copy>>"));
    // The clipboard is asked only for an editable field. The action may dereference the entry
    // because a null one leaves the item disabled.
    add_item("Paste", editable && clipboard_holds_text(),
             [this, entry = target.entry] { paste(*entry); });
    add_item("Delete", selected && editable, event("<<Clear>>"));
    interp_.call({path_, "add", "separator"});
    add_item("Select All", true, [this, w] {
        interp_.call({w, "selection", "range", 0, "end"});
        interp_.call({w, "icursor", "end"});
    });
    if (target.generate) {
        interp_.call({path_, "add", "separator"});
        add_item("Generate", editable, target.generate);
    }
    interp_.call({"tk_popup", path_, x, y});
}

void EntryMenu::add_item(const std::string& label, bool enabled, std::function<void()> action) {
    items_.push_back(
        interp_.create_command([action = std::move(action)](const auto&) { action(); }));
    interp_.call({path_, "add", "command", "-label", label, "-state",
                  enabled ? "normal" : "disabled", "-command", items_.back().name()});
}

// As Ctrl+V in the focused field: the focus takes the hint away first, so that the pasted
// text replaces it.
void EntryMenu::paste(PlaceholderEntry& entry) {
    interp_.call({"focus", entry.path()});
    entry.remove_placeholder();
    interp_.call({"event", "generate", entry.path(), "<<Paste>>"});
}

bool EntryMenu::clipboard_holds_text() {
    const char* const held = "::server_setup_clipboard";
    // catch gives 0 on success; Tk raises an error when there is no text to get. The variable then
    // holds the error message, so the result is tested before the variable is read.
    bool ok = interp_.call({"catch", tk::Obj::list({"clipboard", "get"}), held}) == "0";
    return ok && !interp_.get_var(held).empty();
}

}  // namespace server_setup::ui
