// A Dialogs that records what would have been shown, in order.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "provision/provision.hpp"

namespace server_setup::testing {

struct ShownDialog {
    std::string kind;  // "error", "info" or "warning"
    std::string title;
    std::string message;
    bool operator==(const ShownDialog&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownDialog& shown) {
    return out << shown.kind << " \"" << shown.title << "\": \"" << shown.message << "\"";
}

class RecordingDialogs : public provision::Dialogs {
  public:
    void show_error(const std::string& title, const std::string& message) override {
        show({"error", title, message});
    }
    void show_info(const std::string& title, const std::string& message) override {
        show({"info", title, message});
    }
    void show_warning(const std::string& title, const std::string& message) override {
        show({"warning", title, message});
    }
    std::vector<ShownDialog> shown;
    // Runs once, while the next dialog is up, as events that its event loop delivers would.
    std::function<void()> while_next_shown;

  private:
    void show(ShownDialog dialog) {
        shown.push_back(std::move(dialog));
        if (auto action = std::exchange(while_next_shown, nullptr)) action();
    }
};

}  // namespace server_setup::testing
