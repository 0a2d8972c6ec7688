// A Dialogs that records what would have been shown, in order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "provision/provision.hpp"

namespace server_setup::testing {

struct ShownDialog {
    std::string kind;  // "error" or "info"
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
        shown.push_back({"error", title, message});
    }
    void show_info(const std::string& title, const std::string& message) override {
        shown.push_back({"info", title, message});
    }
    std::vector<ShownDialog> shown;
};

}  // namespace server_setup::testing
