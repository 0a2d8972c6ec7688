#include "ui/placeholder_entry.hpp"

#include <utility>

#include "ui/themes.hpp"

namespace server_setup::ui {

PlaceholderEntry::PlaceholderEntry(tk::Interp& interp, std::string path, std::string placeholder,
                                   std::optional<std::string> show_character,
                                   const std::vector<tk::Obj>& options)
    : interp_(interp),
      path_(std::move(path)),
      placeholder_(std::move(placeholder)),
      show_character_(std::move(show_character)) {
    std::vector<tk::Obj> words{"ttk::entry", path_};
    words.insert(words.end(), options.begin(), options.end());
    interp_.call(words);
    default_show_ = interp_.call({path_, "cget", "-show"});
    default_fg_color_ = interp_.call({path_, "cget", "-foreground"});
    insert_placeholder();

    // Bindings on the widget's own tag run before the TEntry class bindings and do not break
    // out of them, so typing, selection and the clipboard keep working as usual.
    // A tag of our own after the class's runs once the class binding has done its work. (A tag
    // that starts with "." would name a window.)
    const std::string after_class = "AfterTEntry" + path_;
    std::string tags = interp_.call({"bindtags", path_});
    interp_.call({"bindtags", path_, interp_.call({"linsert", tags, 2, after_class})});

    const struct {
        std::string tag;
        const char* event;
        void (PlaceholderEntry::*handler)();
    } bindings[] = {
        {path_, "<FocusIn>", &PlaceholderEntry::foc_in},
        {path_, "<FocusOut>", &PlaceholderEntry::foc_out},
        {path_, "<Configure>", &PlaceholderEntry::update_placeholder_color},
        {path_, "<<PasteSelection>>", &PlaceholderEntry::before_paste_selection},
        {after_class, "<<PasteSelection>>", &PlaceholderEntry::after_paste_selection},
    };
    for (const auto& binding : bindings) {
        tk::Command command = interp_.create_command(
            [this, handler = binding.handler](const auto&) { (this->*handler)(); });
        interp_.call({"bind", binding.tag, binding.event, command.name()});
        handlers_.push_back(std::move(command));
    }
}

void PlaceholderEntry::insert_placeholder() {
    interp_.call({path_, "delete", "0", "end"});
    interp_.call({path_, "insert", "0", placeholder_});
    configure("-foreground", hint_color());
    configure("-show", "");
    has_placeholder_ = true;
}

void PlaceholderEntry::remove_placeholder() {
    if (!has_placeholder_) return;
    interp_.call({path_, "delete", "0", "end"});
    configure("-foreground", default_fg_color_);
    bool has_mask = show_character_.has_value() && !show_character_->empty();
    configure("-show", has_mask ? *show_character_ : default_show_);
    has_placeholder_ = false;
}

void PlaceholderEntry::replace_text(const std::string& text) {
    remove_placeholder();
    interp_.call({path_, "delete", "0", "end"});
    interp_.call({path_, "insert", "0", text});
}

void PlaceholderEntry::foc_in() {
    if (has_placeholder_) remove_placeholder();
}

void PlaceholderEntry::foc_out() {
    if (interp_.call({path_, "get"}).empty()) insert_placeholder();
}

// A middle click pastes the PRIMARY selection without giving the entry the focus, so no
// focus-in has taken the hint away: the pasted text would land inside it, in the hint's colour
// and unmasked. The hint goes first; if the class binding then pastes nothing (no selection, or
// the button was dragged to scroll), it comes back.
void PlaceholderEntry::before_paste_selection() {
    // A disabled entry takes no edit, so its hint would stay, unmasked text in the normal colour.
    if (interp_.call({path_, "instate", "disabled"}) == "1") return;
    hint_taken_for_paste_ = has_placeholder_;
    remove_placeholder();
}

void PlaceholderEntry::after_paste_selection() {
    if (std::exchange(hint_taken_for_paste_, false) && interp_.call({path_, "get"}).empty()) {
        insert_placeholder();
    }
}

void PlaceholderEntry::update_placeholder_color() {
    if (has_placeholder_) configure("-foreground", hint_color());
}

std::string PlaceholderEntry::hint_color() {
    return theme_in_use(interp_) == dark_theme ? placeholder_fg_color_dark_
                                               : placeholder_fg_color_light_;
}

void PlaceholderEntry::configure(const char* option, const std::string& value) {
    interp_.call({path_, "configure", option, value});
}

}  // namespace server_setup::ui
