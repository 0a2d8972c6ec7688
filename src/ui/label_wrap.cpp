#include "ui/label_wrap.hpp"

#include <algorithm>

namespace server_setup::ui {

LabelWrap::LabelWrap(tk::Interp& interp, std::string label)
    : interp_(interp),
      label_(std::move(label)),
      margin_(std::stoi(interp_.call({"winfo", "reqwidth", label_}))),
      on_configure_(interp_.create_command([this](const auto&) { wrap(); })) {
    interp_.call({"bind", label_, "<Configure>", on_configure_.name()});
}

void LabelWrap::wrap() {
    const int width = std::stoi(interp_.call({"winfo", "width", label_}));
    if (width <= 1) return;  // not laid out yet
    const std::string wrap = std::to_string(std::max(1, width - margin_));
    // Unchanged, it would ask for a new layout that configures the label again.
    if (interp_.call({label_, "cget", "-wraplength"}) != wrap) {
        interp_.call({label_, "configure", "-wraplength", wrap});
    }
}

}  // namespace server_setup::ui
