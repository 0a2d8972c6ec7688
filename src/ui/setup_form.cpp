#include "ui/setup_form.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "process/termination_signals.hpp"
#include "ui/deployment_form.hpp"
#include "ui/random_string.hpp"
#include "ui/submission.hpp"
#include "ui/themes.hpp"

namespace server_setup::ui {
namespace {

using deployment::SetupSettings;

const char* const debugging_value = "::debugging";
const char* const dark_theme_value = "::dark_theme";
const char* const orange_label_style = "Orange.TLabel";
// Return and the keypad's Enter press a focused button or checkbox as Space does; a fixed
// script of ours, its %W the widget's path.
const char* const press_as_space = "ttk::button::activate %W";
const int widest_disclaimer = 560;  // px: one line in the window as it opens

const StopQuestion setup_question{"Stop the setup?",
                                  "Stop the setup? What it has made so far stays in this folder."};
const StopQuestion start_question{
    "Stop the command?", "Stop the command? The server's containers stay as they are now."};
// The engine has the stop requests as soon as the command runs, and carries them out.
const StopQuestion update_question{
    "Stop the command?",
    "Stop the command? What the update has changed so far is undone: the deployment goes back "
    "to the version it had."};
const StopQuestion stop_question{
    "Stop the command?",
    "Stop the command? Services the engine was already asked to stop still stop."};

FormField make_field(const std::string& label, const std::string& placeholder) {
    return FormField{label, "::field_value(" + label + ")", placeholder};
}

// Secrets are masked on screen: every password, and the server's secret key.
bool is_secret(const std::string& label) {
    return label.find("Password") != std::string::npos || label == "Secret Key";
}

// The deployment's own secrets, which the program can make; the e-mail password is the mail
// provider's.
bool can_be_generated(const std::string& label) {
    return label == "Secret Key" || label == "MongoDB Password";
}

}  // namespace

void MessageBoxDialogs::show_error(const std::string& title, const std::string& message) {
    interp_.call(
        {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", title, "-message", message});
}

void MessageBoxDialogs::show_warning(const std::string& title, const std::string& message) {
    interp_.call(
        {"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", title, "-message", message});
}

void MessageBoxDialogs::show_info(const std::string& title, const std::string& message) {
    interp_.call(
        {"tk_messageBox", "-icon", "info", "-type", "ok", "-title", title, "-message", message});
}

SetupForm::SetupForm(tk::Interp& interp, provision::Dialogs& dialogs, RunSetup run_setup)
    : interp_(interp),
      dialogs_(dialogs),
      run_setup_(std::move(run_setup)),
      fields_{
          make_field("Site URL", "https://www.example.com"),
          make_field("Port", "1221"),
          make_field("Secret Key", ""),
          make_field("MongoDB User", "yourUser"),
          make_field("MongoDB Password", ""),
          make_field("MongoDB Database", "maindb"),
      },
      email_fields_{
          make_field("Email Sender", "noreply@example.com"),
          make_field("Email User", "mailer@example.com"),
          make_field("Email Password", "????????"),
          make_field("SMTP Host", "smtp.example.com"),
          make_field("SMTP Port", "465"),
      } {
    interp_.call({"wm", "title", ".", "Server Setup"});
    interp_.call({"wm", "geometry", ".", "600x800"});
    interp_.call({"wm", "resizable", ".", 1, 1});

    // Selected before any entry exists, so that every hint starts in the dark theme's colour.
    create_themes(interp_);
    use_theme(interp_, dark_theme);

    scroll_ = std::make_unique<ScrollableFrame>(interp_, ".scroll");
    interp_.call(
        {"pack", scroll_->path(), "-expand", 1, "-fill", "both", "-padx", 10, "-pady", 10});
    scroll_->update_theme(true);
    runs_ = std::make_unique<WindowRuns>(
        interp_, loop_, *scroll_,
        WindowRuns::Window{
            .set_inputs_enabled = [this](bool enabled) { set_inputs_enabled(enabled); },
            .after_run =
                [this] {
                    // Where the press left it: the focus may have gone on to "Stop", disabled
                    // now.
                    interp_.call({"focus", scroll_->scrollable_frame + ".submit"});
                    // However it ended, the run may have changed what runs.
                    server_status_->read_again();
                },
            .stop_button_made = [this](const std::string& button) { press_on_return(button); },
        });

    const std::string content = scroll_->scrollable_frame;
    add_heading(content);
    for (const FormField& field : fields_) add_field_row(content, field, false);
    add_email_section(content);
    add_submission(content);
    add_server_row(content);
    scroll_->follow(content);
    menu_.update_theme(true);

    handlers_.push_back(interp_.create_command([this](const auto&) { runs_->on_close_request(); }));
    interp_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", handlers_.back().name()});
}

void SetupForm::add_widget(std::vector<tk::Obj> creation, std::vector<tk::Obj> packing) {
    interp_.call(creation);
    packing.insert(packing.begin(), {"pack", creation.at(1)});
    interp_.call(packing);
}

void SetupForm::add_heading(const std::string& content) {
    add_widget(
        {"ttk::label", content + ".title", "-text", "Server Setup", "-font", "Arial 18 bold"},
        {"-pady", 10, "-padx", 10});
    interp_.set_var(dark_theme_value, "1");
    handlers_.push_back(interp_.create_command([this](const auto&) { toggle_theme(); }));
    add_widget({"ttk::checkbutton", content + ".dark_theme", "-text", "Dark Theme", "-variable",
                dark_theme_value, "-command", handlers_.back().name()},
               {"-pady", 5, "-padx", 10});
    press_on_return(content + ".dark_theme");
}

void SetupForm::add_email_section(const std::string& content) {
    add_widget({"ttk::label", content + ".email_title", "-text", "Email Settings", "-font",
                "Arial 14 bold"},
               {"-pady", tk::Obj::list({50, 0})});
    const std::string frame = content + ".email";
    add_widget({"ttk::labelframe", frame, "-padding", 0}, {"-fill", "x", "-padx", 10});
    const std::string disclaimer = frame + ".disclaimer";
    add_widget({"ttk::label", disclaimer, "-text",
                "DISCLAIMER: You must configure email settings to use email services.", "-font",
                "Arial 9 bold", "-style", orange_label_style, "-wraplength", widest_disclaimer,
                "-justify", "center", "-anchor", "center"},
               {"-fill", "x", "-padx", 10});
    // A label draws no more of its text than its width, and the frame may give it less than
    // 560 px: at a high dpi, or in a narrow window. It fills the row so that its width says
    // what it was given.
    handlers_.push_back(
        interp_.create_command([this, disclaimer](const auto&) { wrap_to_width(disclaimer); }));
    interp_.call({"bind", disclaimer, "<Configure>", handlers_.back().name()});
    for (const FormField& field : email_fields_) add_field_row(frame, field, true);
}

// Wraps only a line that does not fit: as the window opens, the column is first laid out at
// its requested width, just the line's own, and wrapping there would move the form once the
// real width comes.
void SetupForm::wrap_to_width(const std::string& label) {
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(interp_.call(question));
    };
    const int width = number({"winfo", "width", label});
    const int line = number({"font", "measure", interp_.call({label, "cget", "-font"}),
                             interp_.call({label, "cget", "-text"})});
    const int wrapping_at = number({label, "cget", "-wraplength"});
    // What the label adds around its text, read while the text is on one line.
    if (wrapping_at >= line) disclaimer_margin_ = number({"winfo", "reqwidth", label}) - line;
    const int wrap =
        line + disclaimer_margin_ <= width ? widest_disclaimer : std::min(widest_disclaimer, width);
    // Unchanged, it would ask for a new layout that configures the label again.
    if (wrapping_at != wrap) {
        interp_.call({label, "configure", "-wraplength", wrap});
    }
}

void SetupForm::add_submission(const std::string& content) {
    interp_.set_var(debugging_value, "0");
    add_widget({"ttk::checkbutton", content + ".debugging", "-text", "Enable Debugging",
                "-variable", debugging_value},
               {"-pady", 10, "-padx", 10});
    press_on_return(content + ".debugging");
    folder_row_ = std::make_unique<FolderRow>(interp_, content + ".folder",
                                              std::filesystem::current_path().string(), menu_,
                                              [this](const std::string& folder) {
                                                  folder_chosen_(folder);
                                                  server_status_->follow(folder);
                                                  // Its logs are the folder's before.
                                                  if (logs_) logs_->close();
                                              });
    interp_.call({"pack", folder_row_->path, "-fill", "x", "-pady", 5, "-padx", 10});
    press_on_return(folder_row_->button);
    handlers_.push_back(interp_.create_command([this](const auto&) { on_submit(); }));
    add_widget({"ttk::button", content + ".submit", "-text", "Setup Server", "-command",
                handlers_.back().name()},
               {"-pady", 20, "-padx", 10});
    press_on_return(content + ".submit");
}

void SetupForm::add_field_row(const std::string& parent, const FormField& field,
                              bool orange_label) {
    const std::string row = parent + ".row" + std::to_string(entries_.size());
    add_widget({"ttk::frame", row}, {"-fill", "x", "-pady", 5, "-padx", 10});

    std::vector<tk::Obj> label{"ttk::label", row + ".label", "-text", field.label};
    if (orange_label) label.insert(label.end(), {"-style", orange_label_style});
    add_widget(label, {"-anchor", "w", "-padx", 5});

    interp_.set_var(field.value, field.placeholder);
    std::optional<std::string> mask;
    if (is_secret(field.label)) mask = "*";
    auto& entry = entries_[field.label];
    entry = std::make_unique<PlaceholderEntry>(interp_, row + ".entry", field.placeholder, mask,
                                               std::vector<tk::Obj>{"-textvariable", field.value});
    if (!can_be_generated(field.label)) {
        interp_.call({"pack", row + ".entry", "-fill", "x", "-padx", 5, "-pady", 2});
        menu_.attach(*entry);
        return;
    }
    // Made after the entry, so that Tab reaches it right after the entry; packed before it, so
    // that the entry takes what the button leaves of the row.
    const std::string button = row + ".generate";
    auto generate = [this, &entry = *entry] { entry.replace_text(generate_random_string()); };
    handlers_.push_back(interp_.create_command([generate](const auto&) { generate(); }));
    interp_.call({"ttk::button", button, "-text", "Generate", "-command", handlers_.back().name()});
    press_on_return(button);
    generate_buttons_.push_back(button);
    interp_.call({"pack", button, "-side", "right", "-padx", 5, "-pady", 2});
    interp_.call({"pack", row + ".entry", "-side", "left", "-fill", "x", "-expand", 1, "-padx", 5,
                  "-pady", 2});
    menu_.attach(*entry, generate);
}

void SetupForm::press_on_return(const std::string& button) {
    for (const char* key : {"<KeyPress-Return>", "<KeyPress-KP_Enter>"}) {
        interp_.call({"bind", button, key, press_as_space});
    }
}

void SetupForm::add_server_row(const std::string& content) {
    const std::string folder = folder_row_->folder();
    server_row_ =
        std::make_unique<ServerRow>(interp_, content + ".server", provision::unread_report(folder),
                                    ServerRow::Presses{
                                        .start = [this] { on_start_server(); },
                                        .stop = [this] { on_stop_server(); },
                                        .update = [this] { on_update_server(); },
                                        .logs = [this] { on_logs(); },
                                    });
    interp_.call(
        {"pack", server_row_->path, "-fill", "x", "-pady", tk::Obj::list({0, 10}), "-padx", 10});
    press_on_return(server_row_->start_button);
    press_on_return(server_row_->stop_button);
    press_on_return(server_row_->update_button);
    press_on_return(server_row_->logs_button);
    server_status_ = std::make_unique<provision::ServerStatus>(
        loop_, [this](const provision::ServerReport& report) { server_row_->show(report); });
    read_server_after_first_frame();
}

// Docker is asked only once the window's first frame is on the screen, so that it opens as fast
// as it would without: docker and its compose plugin take both cores of a small machine for a
// moment as they start. The frame settles over several idle passes (the wrapped labels lay it
// out again) after the row is mapped (it may lie outside the view, never exposed): 100 ms after
// the map, then once the loop is idle.
void SetupForm::read_server_after_first_frame() {
    handlers_.push_back(interp_.create_command(
        [this](const auto&) { server_status_->follow(folder_row_->folder()); }));
    const std::string read = handlers_.back().name();
    handlers_.push_back(interp_.create_command([this, read](const auto&) {
        interp_.call({"bind", server_row_->state, "<Map>", ""});
        interp_.call({"after", 100, tk::Obj::list({"after", "idle", read})});
    }));
    interp_.call({"bind", server_row_->state, "<Map>", handlers_.back().name()});
}

void SetupForm::on_submit() {
    runs_->run(
        [this]() -> WindowRuns::Run {
            std::optional<SetupSettings> settings = checked_settings();
            if (!settings) return nullptr;
            return [this, settings = *settings](auto& runner, auto& observer, auto&) {
                run_setup_(settings, runner, observer);
                server_status_->watch_again();
            };
        },
        setup_question);
}

void SetupForm::on_start_server() {
    runs_->run(
        [this]() -> WindowRuns::Run {
            return [this, folder = folder_row_->folder(), shared = server_row_->report().shared](
                       auto& runner, auto& observer, auto&) {
                provision::start_server(folder, dialogs_, runner, observer, shared);
            };
        },
        start_question);
}

bool SetupForm::confirmed(const std::string& icon, const std::string& title,
                          const std::string& question) {
    const std::string answer =
        interp_.call({"tk_messageBox", "-icon", icon, "-type", "yesno", "-default", "no", "-title",
                      title, "-message", question});
    // A close asked for while the question was open wins over its Yes.
    return answer == "yes" && !runs_->close_requested();
}

void SetupForm::on_stop_server() {
    runs_->run(
        [this]() -> WindowRuns::Run {
            if (!confirmed("warning", "Stop Server",
                           "Stop the server? Its services stay stopped until it is started "
                           "again.")) {
                return nullptr;
            }
            return [this, folder = folder_row_->folder()](auto& runner, auto& observer, auto&) {
                provision::stop_server(folder, dialogs_, runner, observer);
            };
        },
        stop_question);
}

void SetupForm::on_update_server() {
    runs_->run(
        [this]() -> WindowRuns::Run {
            if (!confirmed("question", "Update Server",
                           "Update the server to the newest version of both repositories and "
                           "their images? A version that does not come up is undone.")) {
                return nullptr;
            }
            return [this, folder = folder_row_->folder(), shared = server_row_->report().shared](
                       auto& runner, auto& observer, auto& ending) {
                provision::update_server(folder, dialogs_, runner, observer, ending, shared);
            };
        },
        update_question, WindowRuns::OnClose::stop);
}

void SetupForm::on_logs() {
    if (LogsWindow* open = logs_window()) {
        open->raise();
        return;
    }
    logs_.reset();
    logs_ = std::make_unique<LogsWindow>(interp_, loop_, folder_row_->folder(),
                                         server_row_->report().project,
                                         interp_.get_var(dark_theme_value) != "0");
}

void SetupForm::set_inputs_enabled(bool enabled) {
    const char* state = enabled ? "!disabled" : "disabled";
    // A busy pointer over the form, but over what still takes a click.
    const char* busy = enabled ? "" : "watch";
    interp_.call({".", "configure", "-cursor", busy});
    for (const auto& [label, entry] : entries_) {
        interp_.call({entry->path(), "state", state});
        interp_.call({entry->path(), "configure", "-cursor", enabled ? "xterm" : "watch"});
    }
    const std::string& content = scroll_->scrollable_frame;
    std::vector<std::string> inputs = generate_buttons_;
    inputs.insert(inputs.end(), {content + ".debugging", folder_row_->button, content + ".submit"});
    for (const std::string& input : inputs) interp_.call({input, "state", state});
    server_row_->set_run_in_progress(!enabled);
    interp_.call({content + ".dark_theme", "configure", "-cursor", enabled ? "" : "left_ptr"});
}

std::optional<SetupSettings> SetupForm::checked_settings() {
    for (const auto* table : {&fields_, &email_fields_}) {
        for (const FormField& f : *table) {
            auto not_read = fields_not_read_.find(f.label);
            if (not_read != fields_not_read_.end() && entry(f.label).has_placeholder()) {
                dialogs_.show_error("Error", f.label + " was not read from " + not_read->second +
                                                 "; type its value first.");
                return std::nullopt;
            }
        }
    }
    FieldTexts texts;
    for (const auto* table : {&fields_, &email_fields_}) {
        for (const FormField& f : *table) texts[f.label] = interp_.get_var(f.value);
    }
    auto checked = check_submission(texts, interp_.get_var(debugging_value) != "0");
    if (const auto* refusal = std::get_if<Refusal>(&checked)) {
        dialogs_.show_error("Error", refusal->message);
        return std::nullopt;
    }
    SetupSettings settings = std::get<SetupSettings>(checked);
    settings.folder = folder_row_->folder();
    const provision::ServerReport& server = server_row_->report();
    // A folder with no deployment yet has no containers of its own.
    if (server.deployment && !server.read) {
        settings.running_project = std::nullopt;
    } else {
        settings.running_project = server.project;
    }
    return settings;
}

void SetupForm::show_deployment_note(const std::string& note) {
    const std::string label = scroll_->scrollable_frame + ".deployment";
    if (note.empty()) {
        note_wrap_.reset();
        if (interp_.call({"winfo", "exists", label}) == "1") interp_.call({"destroy", label});
        return;
    }
    if (!note_wrap_) {
        interp_.call({"ttk::label", label, "-justify", "center", "-anchor", "center"});
        note_wrap_.emplace(interp_, label);
        interp_.call({"pack", label, "-after", scroll_->scrollable_frame + ".dark_theme", "-fill",
                      "x", "-padx", 10, "-pady", tk::Obj::list({0, 5})});
    }
    interp_.call({label, "configure", "-text", note});
}

void SetupForm::end_commands() {
    runs_->end();
    server_status_->end();
    if (logs_) logs_->end();
}

void SetupForm::toggle_theme() {
    bool dark = interp_.get_var(dark_theme_value) != "0";
    use_theme(interp_, dark ? dark_theme : light_theme);
    scroll_->update_theme(dark);
    menu_.update_theme(dark);
    runs_->update_theme(dark);
    if (LogsWindow* open = logs_window()) open->update_theme(dark);
}

PlaceholderEntry& SetupForm::entry(const std::string& label) {
    return *entries_.at(label);
}

void SetupForm::set_debugging(bool on) {
    interp_.set_var(debugging_value, on ? "1" : "0");
}

int open_gui() {
    std::optional<tk::Interp> interp;
    try {
        interp.emplace("server_setup");
    } catch (const tk::Error& failure) {
        std::fprintf(stderr, "server_setup: cannot open the window: %s\n", failure.what());
        return 1;
    }
    MessageBoxDialogs dialogs(*interp);
    SetupForm form(*interp, dialogs,
                   [&dialogs](const SetupSettings& settings, process::CommandRunner& runner,
                              provision::RunObserver& observer) {
                       provision::setup_server(settings, dialogs, runner, observer);
                   });
    fill_from_deployment(form, deployment::read_deployment());
    form.on_folder_chosen([&](const std::string& folder) {
        fill_from_deployment(form, deployment::read_deployment(folder));
    });
    // No command outlives the program: one that runs when a signal ends it is ended first.
    process::TerminationSignals signals;
    tk::FileHandler on_signal(signals.descriptor(), [&] {
        int signal = signals.take();
        form.end_commands();
        std::fflush(nullptr);
        std::_Exit(process::exit_status_for(signal));
    });
    interp->main_loop();
    return 0;
}

}  // namespace server_setup::ui
