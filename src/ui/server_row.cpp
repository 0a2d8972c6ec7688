#include "ui/server_row.hpp"

namespace server_setup::ui {
namespace {

constexpr int button_padding = 5;  // px on each side of a button
// Docker's reason when it did not answer may be long, and at a high dpi take more lines than the
// row should; a state that ps answered is shown whole: it names the folder a project is shared
// with.
constexpr int most_reason_lines = 3;

}  // namespace

ServerRow::ServerRow(tk::Interp& interp, const std::string& path,
                     const provision::ServerReport& report, Presses presses)
    : path(path),
      state(path + ".line.state"),
      start_button(path + ".line.start"),
      stop_button(path + ".line.stop"),
      update_button(path + ".line.update"),
      logs_button(path + ".line.logs"),
      interp_(interp) {
    interp_.call({"ttk::frame", path});
    interp_.call({"ttk::label", path + ".label", "-text", "Server"});
    interp_.call({"pack", path + ".label", "-anchor", "w", "-padx", 5});
    const std::string line = path + ".line";
    interp_.call({"ttk::frame", line});
    interp_.call({"ttk::label", state, "-anchor", "w", "-justify", "left"});
    // "Docker did not answer: …" holds docker's whole reason, wider than the row.
    wrap_.emplace(interp_, state);
    for (const auto& [button, text, press] :
         {std::tuple{start_button, "Start Server", std::move(presses.start)},
          std::tuple{stop_button, "Stop Server", std::move(presses.stop)},
          std::tuple{update_button, "Update Server", std::move(presses.update)},
          std::tuple{logs_button, "Logs\u2026", std::move(presses.logs)}}) {
        handlers_.push_back(interp_.create_command([press](const auto&) { press(); }));
        interp_.call({"ttk::button", button, "-text", text, "-command", handlers_.back().name()});
    }
    lay_out(beside);
    interp_.call({"pack", line, "-fill", "x"});
    handlers_.push_back(interp_.create_command([this](const auto&) { fit_to_width(); }));
    interp_.call({"bind", line, "<Configure>", handlers_.back().name()});
    show(report);
}

// Beside the state, the buttons are packed from the right (in the end they stand in their
// order, left to right) and the state takes what they leave of the line; under it, the state is
// packed first and they sit right-aligned in what is left below. Tab goes in their order of
// creation whatever the packing.
void ServerRow::lay_out(Layout layout) {
    layout_ = layout;
    interp_.call({"pack", "forget", state, start_button, stop_button, update_button, logs_button});
    if (layout != beside) {
        interp_.call({"pack", state, "-side", "top", "-fill", "x", "-padx", 5});
    }
    if (layout == stacked) {
        for (const std::string& button : buttons()) {
            interp_.call({"pack", button, "-side", "top", "-anchor", "e", "-padx", button_padding,
                          "-pady", 2});
        }
        return;
    }
    const std::vector<std::string> in_order = buttons();
    for (auto button = in_order.rbegin(); button != in_order.rend(); ++button) {
        interp_.call({"pack", *button, "-side", "right", "-padx", button_padding, "-pady", 2});
    }
    if (layout == beside) {
        interp_.call({"pack", state, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 5});
    }
}

// The choice hangs on the line's width and the buttons' alone, never on the state's text, so
// that a new text cannot make the layout swing back and forth.
void ServerRow::fit_to_width() {
    auto number = [&](std::initializer_list<tk::Obj> question) {
        return std::stoi(interp_.call(question));
    };
    const int width = number({"winfo", "width", path + ".line"});
    if (width <= 1) return;  // not laid out yet
    int side_by_side = 0;
    for (const std::string& button : buttons()) {
        side_by_side += number({"winfo", "reqwidth", button}) + 2 * button_padding;
    }
    const int least_for_state = number({"winfo", "pixels", path, "1.5i"});
    Layout fitting = beside;
    if (width < side_by_side) {
        fitting = stacked;
    } else if (width - side_by_side < least_for_state) {
        fitting = under;
    }
    if (fitting != layout_) lay_out(fitting);
}

void ServerRow::show(const provision::ServerReport& report) {
    report_ = report;
    // "Docker did not answer: " stays whole.
    const size_t heading = report.text.find(": ");
    wrap_->set_text(report.text, report.read ? 0 : most_reason_lines,
                    heading == std::string::npos ? 0 : heading + 2);
    enable_buttons();
}

void ServerRow::set_run_in_progress(bool running) {
    running_ = running;
    enable_buttons();
}

void ServerRow::enable_buttons() {
    const bool can_start = report_.deployment && !running_;
    const bool can_stop = report_.up && !running_;
    const bool can_update = report_.updatable && !running_;
    interp_.call({start_button, "state", can_start ? "!disabled" : "disabled"});
    interp_.call({stop_button, "state", can_stop ? "!disabled" : "disabled"});
    interp_.call({update_button, "state", can_update ? "!disabled" : "disabled"});
    // The logs window only reads.
    interp_.call({logs_button, "state", report_.deployment ? "!disabled" : "disabled"});
}

}  // namespace server_setup::ui
