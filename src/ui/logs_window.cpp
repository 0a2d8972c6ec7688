/*
 * Builds the log window's widgets through Tk and ties them to a log follow and a watch for
 * container starts. Bytes from the follow go into the pane; choosing a service empties the pane
 * and starts the follow anew, while a container start resumes it and refreshes the names on offer.
 * The pane exists only once its widgets are built, so the constructor starts the follow after
 * that. Closing stops both sources before it destroys the window, and the object stays behind to
 * tell that it is no longer open.
 */
#include "ui/logs_window.hpp"

#include <tuple>

#include "ui/themes.hpp"

namespace server_setup::ui {

// `path` is declared first and has its own initializer, so the other widget names can be built
// from it here. The callbacks capture `this`, so the object must stay where it was made.
LogsWindow::LogsWindow(tk::Interp& interp, process::EventLoop& loop, const std::string& folder,
                       const std::string& project, bool dark)
    : service(path + ".content.top.service"),
      close_button(path + ".content.close"),
      interp_(interp),
      folder_(folder),
      follow_(loop, [this](std::string_view bytes) { pane_->feed(bytes); }),
      starts_(
          loop,
          [this] {
              follow_.follow_again();
              list_services();
          },
          provision::is_container_start) {
    // Its class is the program's: a desktop groups it with the main window.
    interp_.call({"toplevel", path, "-class", interp_.call({"winfo", "class", "."})});
    interp_.call({"wm", "title", path, "Server Logs"});
    interp_.call({"wm", "geometry", path, "800x500"});
    handlers_.push_back(interp_.create_command([this](const auto&) { close(); }));
    const std::string close_command = handlers_.back().name();
    // Without this handler Tk would destroy the window itself, leaving `open_` true and the follow
    // running.
    interp_.call({"wm", "protocol", path, "WM_DELETE_WINDOW", close_command});
    // Widgets in the window have their toplevel among their bind tags, so Escape works whichever
    // of them has the focus.
    interp_.call({"bind", path, "<Escape>", close_command});
    const std::string content = path + ".content";
    interp_.call({"ttk::frame", content, "-padding", 10});
    interp_.call({"pack", content, "-fill", "both", "-expand", 1});
    add_service_row();
    interp_.call({"ttk::button", close_button, "-text", "Close", "-command", close_command});
    for (const char* key : {"<KeyPress-Return>", "<KeyPress-KP_Enter>"}) {
        interp_.call({"bind", close_button, key, "ttk::button::activate %W"});
    }
    // Packed before the pane, so that a window made too short takes the room from the pane and not
    // from this button.
    interp_.call(
        {"pack", close_button, "-side", "bottom", "-anchor", "e", "-pady", tk::Obj::list({10, 0})});
    add_pane();
    update_theme(dark);
    list_services();
    follow_.follow(folder_, "");
    starts_.watch(folder_, project);
}

void LogsWindow::list_services() {
    follow_.list_services(folder_, [this](const auto& names) { show_services(names); });
}

void LogsWindow::add_service_row() {
    const std::string top = path + ".content.top";
    interp_.call({"ttk::frame", top});
    interp_.call({"ttk::label", top + ".label", "-text", "Service"});
    // `-values` is a Tcl list: wrapped as one element, "All services" stays one choice, where the
    // bare string would read as "All" and "services".
    interp_.call(
        {"ttk::combobox", service, "-state", "readonly", "-values", tk::Obj::list({all_services})});
    // `set` raises no <<ComboboxSelected>>, so showing the first choice starts no follow.
    interp_.call({service, "set", all_services});
    handlers_.push_back(interp_.create_command([this](const auto&) { follow_choice(); }));
    interp_.call({"bind", service, "<<ComboboxSelected>>", handlers_.back().name()});
    // A themed entry blinks its insert cursor while it has the focus, with times fixed in C,
    // also a read-only combobox, which draws no cursor: each blink woke the program. A FocusOut
    // of its own, handled by the widget alone (the focus stays), lets the blink go; the focus
    // state that it clears is set again, so that the focus ring shows.
    handlers_.push_back(interp_.create_command([this](const auto&) {
        interp_.call({"event", "generate", service, "<FocusOut>", "-detail", "NotifyAncestor"});
        interp_.call({service, "state", "focus"});
    }));
    interp_.call({"bind", service, "<FocusIn>", handlers_.back().name()});
    interp_.call({"pack", top + ".label", "-side", "left", "-padx", tk::Obj::list({0, 5})});
    interp_.call({"pack", service, "-side", "left"});
    interp_.call({"pack", top, "-side", "top", "-fill", "x", "-pady", tk::Obj::list({0, 10})});
}

void LogsWindow::add_pane() {
    const std::string frame = path + ".content.log";
    interp_.call({"ttk::frame", frame});
    const std::string text = frame + ".text", scrollbar = frame + ".scrollbar";
    // The text widget only stores this command and runs it when its view changes, so it can name a
    // scrollbar that is made just below.
    pane_.emplace(interp_, text,
                  std::vector<tk::Obj>{"-yscrollcommand", tk::Obj::list({scrollbar, "set"})},
                  kept_lines);
    interp_.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
                  tk::Obj::list({text, "yview"})});
    // The scrollbar is packed first to keep its width when the window is narrow; the text takes
    // what is left.
    interp_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    interp_.call({"pack", text, "-side", "left", "-fill", "both", "-expand", 1});
    interp_.call({"pack", frame, "-fill", "both", "-expand", 1});
    // Copy and Select All: the pane is read-only, its text selectable.
    const std::string menu = path + ".menu";
    interp_.call({"menu", menu, "-tearoff", 0});
    interp_.call({menu, "add", "command", "-label", "Copy", "-command",
                  tk::Obj::list({"event", "generate", text, "<<Copy>>"})});
    interp_.call({menu, "add", "command", "-label", "Select All", "-command",
                  tk::Obj::list({text, "tag", "add", "sel", "1.0", "end"})});
    // A fixed script of ours: %X and %Y are where the pointer is.
    interp_.call({"bind", text, "<Button-3>", tk::Obj::list({"tk_popup", menu, "%X", "%Y"})});
}

// Names "db" and "web" give the choices "All services", "db", "web". Replacing `-values` leaves
// the shown choice alone, so a refresh does not change which service is selected, even if the new
// list lacks it.
void LogsWindow::show_services(const std::vector<std::string>& names) {
    std::vector<tk::Obj> values{all_services};
    values.insert(values.end(), names.begin(), names.end());
    interp_.call({service, "configure", "-values", tk::Obj::list(values)});
}

// The pane is cleared first, so that lines of the previous choice don't stand above those of the
// new one. Picking the same entry again also clears and restarts.
void LogsWindow::follow_choice() {
    const std::string chosen = interp_.call({service, "get"});
    pane_->clear();
    follow_.follow(folder_, chosen == all_services ? "" : chosen);
}

// Needs the window to be open, since after close() `path` names no widget. A minimised window is
// restored before it is raised, and `-force` takes the focus even from another application.
void LogsWindow::raise() {
    interp_.call({"wm", "deiconify", path});
    interp_.call({"raise", path});
    interp_.call({"focus", "-force", path});
}

// A second call does nothing. The watch stops before the follow because its callback uses the
// follow. The window may already be gone, for instance when the main window was destroyed, hence
// the check.
void LogsWindow::close() {
    if (!open_) return;
    open_ = false;
    starts_.stop();
    follow_.stop();
    if (interp_.call({"winfo", "exists", path}) == "1") interp_.call({"destroy", path});
}

void LogsWindow::update_theme(bool dark) {
    interp_.call({path, "configure", "-background", dark ? "#2E2E2E" : "#f0f0f0"});
    pane_->update_theme(dark);
    // The list is made at its first opening, from the option database, and kept.
    const ListColours& colours = list_colours(dark);
    const std::string list = service + ".popdown.f.l";
    for (const auto& [option, resource, colour] :
         {std::tuple{"-background", "background", colours.background},
          std::tuple{"-foreground", "foreground", colours.foreground},
          std::tuple{"-selectbackground", "selectBackground", colours.select_background},
          std::tuple{"-selectforeground", "selectForeground", colours.select_foreground}}) {
        // For ".logs" the pattern is "*logs*Listbox.background", which keeps the colours to this
        // window. Of entries with equal priority the latest wins, so a list first opened after a
        // theme change gets the new colours.
        interp_.call({"option", "add", "*" + path.substr(1) + "*Listbox." + resource, colour,
                      "interactive"});
        // The option database is read only when a widget is made, so a list that already exists
        // has to be recoloured directly.
        if (interp_.call({"winfo", "exists", list}) == "1") {
            interp_.call({list, "configure", option, colour});
        }
    }
}

}  // namespace server_setup::ui
