// The "Server Setup" window: its form of eleven fields, the debugging and theme switches, the
// submission that checks the fields and hands a SetupSettings to the provisioning run, and the
// server's row, kept current, whose buttons start, stop and update it. One run at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provision/server_runs.hpp"
#include "provision/server_status.hpp"
#include "provision/setup_run.hpp"
#include "provision/update_run.hpp"
#include "tk/interp.hpp"
#include "ui/entry_menu.hpp"
#include "ui/folder_row.hpp"
#include "ui/label_wrap.hpp"
#include "ui/logs_window.hpp"
#include "ui/placeholder_entry.hpp"
#include "ui/run_view.hpp"
#include "ui/scrollable_frame.hpp"
#include "ui/server_row.hpp"
#include "ui/tcl_event_loop.hpp"
#include "ui/window_runs.hpp"

namespace server_setup::ui {

struct FormField {
    std::string label;        // also the field's name in messages
    std::string value;        // the Tcl variable bound both ways to the entry
    std::string placeholder;  // also the initial text
};

// The toolkit's modal message box.
class MessageBoxDialogs : public provision::Dialogs {
  public:
    explicit MessageBoxDialogs(tk::Interp& interp) : interp_(interp) {}
    void show_error(const std::string& title, const std::string& message) override;
    void show_info(const std::string& title, const std::string& message) override;
    void show_warning(const std::string& title, const std::string& message) override;

  private:
    tk::Interp& interp_;
};

class SetupForm {
  public:
    // The run, given what the form checked, the runner that the window can stop, and the
    // section that shows the run.
    using RunSetup = std::function<void(const deployment::SetupSettings&, process::CommandRunner&,
                                        provision::RunObserver&)>;

    // Builds the whole window into the interpreter's main window.
    SetupForm(tk::Interp& interp, provision::Dialogs& dialogs, RunSetup run_setup);
    SetupForm(const SetupForm&) = delete;
    SetupForm& operator=(const SetupForm&) = delete;

    void on_submit();
    void on_start_server();
    // Both ask first.
    void on_stop_server();
    void on_update_server();
    // Opens the logs window, or raises the one open.
    void on_logs();
    LogsWindow* logs_window() { return logs_ && logs_->is_open() ? logs_.get() : nullptr; }
    void toggle_theme();

    PlaceholderEntry& entry(const std::string& label);
    void set_debugging(bool on);
    // The line under "Dark Theme" that says where the values came from; "" removes it.
    void show_deployment_note(const std::string& note);
    // Fields (by label) whose setting a file (the value) holds but could not be read: a press
    // while one shows its hint is refused, so that the hint never takes the setting's place.
    void set_fields_not_read(std::map<std::string, std::string> fields) {
        fields_not_read_ = std::move(fields);
    }
    // Told of each folder the user chooses, once the row shows it.
    void on_folder_chosen(std::function<void(const std::string&)> handler) {
        folder_chosen_ = std::move(handler);
    }
    ScrollableFrame& scroll_container() { return *scroll_; }
    ServerRow& server_row() { return *server_row_; }
    // Ends the running command and the server's watch, and returns once they are gone; the form
    // takes no more input.
    void end_commands();

  private:
    // Creates a widget (`creation` names its path second) and packs it with `packing`.
    void add_widget(std::vector<tk::Obj> creation, std::vector<tk::Obj> packing);
    void add_heading(const std::string& content);
    void add_field_row(const std::string& parent, const FormField& field, bool orange_label);
    void press_on_return(const std::string& button);
    void add_email_section(const std::string& content);
    void wrap_to_width(const std::string& label);
    void add_submission(const std::string& content);
    void add_server_row(const std::string& content);
    void read_server_after_first_frame();
    std::optional<deployment::SetupSettings> checked_settings();
    // Asks `question` with Yes and No, No the default: whether the answer was Yes.
    bool confirmed(const std::string& icon, const std::string& title, const std::string& question);
    // Every input but "Dark Theme": their values are taken, and a run is going on.
    void set_inputs_enabled(bool enabled);

    tk::Interp& interp_;
    provision::Dialogs& dialogs_;
    RunSetup run_setup_;
    std::vector<FormField> fields_;
    std::vector<FormField> email_fields_;
    std::unique_ptr<ScrollableFrame> scroll_;
    std::map<std::string, std::unique_ptr<PlaceholderEntry>> entries_;  // by label
    std::vector<tk::Command> handlers_;
    EntryMenu menu_{interp_, ".entry_menu"};
    TclEventLoop loop_;
    std::unique_ptr<WindowRuns> runs_;
    std::unique_ptr<FolderRow> folder_row_;
    std::unique_ptr<ServerRow> server_row_;
    std::optional<LabelWrap> note_wrap_;
    std::map<std::string, std::string> fields_not_read_;
    std::function<void(const std::string&)> folder_chosen_ = [](const std::string&) {};
    std::vector<std::string> generate_buttons_;
    int disclaimer_margin_ = 0;  // px the disclaimer adds around its text
    // Last: gone first, while the row it reports to and the loop it runs on are still there.
    std::unique_ptr<provision::ServerStatus> server_status_;
    std::unique_ptr<LogsWindow> logs_;
};

// Opens the window and runs the event loop until it is closed. Returns the process's exit
// status: 0, or 1 when the window cannot be created (no display).
int open_gui();

}  // namespace server_setup::ui
