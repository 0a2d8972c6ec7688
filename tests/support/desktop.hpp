// Drives the built program from outside, as an operator would: the program runs in a process of
// its own, real input reaches it through the X server's XTEST extension (xdotool), and what is
// on screen is read through Tk's send from a driver interpreter of our own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.hpp"

namespace server_setup::testing {

// The program under test, started in `working_directory` with its standard error in a file.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::string& working_directory,
                   const std::string& stderr_path);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The exit status once the process has ended, or nullopt if it is still running at `bound`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds bound);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
    std::optional<int> status_;
};

struct Widget {
    std::string path, widget_class, text;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

struct Dialog {
    std::string title, message;
    Widget ok;
    std::vector<Widget> buttons;
    // The button that reads `text`; throws when there is none.
    Widget button(const std::string& text) const;
};

class Desktop {
  public:
    Desktop();

    // Waits for a program's "Server Setup" window to be on screen and answering.
    void wait_for_window(std::chrono::milliseconds bound = std::chrono::seconds(20));

    std::vector<Widget> widgets();  // every widget of every mapped window
    // A label, button or checkbox on screen, or one within a few seconds.
    Widget with_text(const std::string& text);
    Widget entry_below(const std::string& label);  // the field under a label
    std::string content_of(const Widget& entry);   // what the field holds
    std::optional<Dialog> dialog();                // the message box on screen, if any
    Dialog wait_for_dialog(std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool window_answers();

    // Scrolls the form, with clicks in the scrollbar's trough, until `widget` is in view.
    Widget reveal(const Widget& widget);
    // Clicks the widget, scrolling it into view first when it lies in the scrolled form.
    void click(const Widget& widget, int times = 1);
    // A middle click, which pastes the PRIMARY selection at the pointer.
    void middle_click(const Widget& widget);
    void right_click(const Widget& widget);
    // Turns the wheel over the widget, where it is now: down for positive notches.
    void wheel(const Widget& widget, int notches);
    void type(const std::string& text);
    void key(const std::string& keys, int delay_ms = 40);
    void put_on_clipboard(const std::string& text);
    void put_on_primary(const std::string& text);             // held by xclip, a client of its own
    void hold_on_clipboard(const std::string& text);          // the same, for CLIPBOARD
    std::string ask(std::initializer_list<tk::Obj> command);  // evaluated in the program
    // As a window manager does, WM_DELETE_WINDOW to the window's wrapper; it asks the program
    // nothing, so it can be sent while the program is busy.
    void close_window();
    // The same for another toplevel of the program's.
    void close_window(const std::string& toplevel);

    // Polls `condition` (keeping our own event loop turning) until it holds or `bound` passes.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(20));

  private:
    std::optional<Widget> find(const std::string& path);
    void press(const Widget& widget, int button, int times);
    void hold_selection(const std::string& selection, const std::string& text);
    void xdotool(const std::string& arguments);
    void send_delete_window(unsigned long wrapper);

    tk::Interp driver_;
    std::string app_;
    unsigned long wrapper_ = 0;  // the X parent of the main window, which a close goes to
    std::string xdotool_;        // found once: a test may take other programs off PATH
};

}  // namespace server_setup::testing
