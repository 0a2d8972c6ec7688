// A read-only text pane that shows a command's output as ConsoleText renders it: redrawn at
// most 20 times a second, following the end while the end is in view (scrolled away, it stays
// where it is), the wheel three lines a notch; selectable and copyable, passed by Tab.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tk/interp.hpp"
#include "ui/console_text.hpp"

namespace server_setup::ui {

class ConsolePane {
  public:
    // Made as the Text `path` with `options` of its own (its height, a scroll command).
    ConsolePane(tk::Interp& interp, std::string path, const std::vector<tk::Obj>& options,
                std::size_t kept_lines = 2000);
    ConsolePane(const ConsolePane&) = delete;
    ConsolePane& operator=(const ConsolePane&) = delete;

    void feed(std::string_view bytes);
    // Draws now what waits for the next redraw.
    void show_output();
    // Empty, with nothing waiting.
    void clear();
    void update_theme(bool dark_mode);

    const std::string path;

  private:
    bool end_in_view();
    void edit(const std::vector<tk::Obj>& edit);

    tk::Interp& interp_;
    ConsoleText console_;
    std::unique_ptr<tk::Timer> redraw_;
};

}  // namespace server_setup::ui
