#include "support/desktop.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace server_setup::testing {
namespace {

using namespace std::chrono_literals;

// Runs in the program under test; fixed text of ours. Lists every widget of every mapped
// toplevel as {path class text rootx rooty width height}.
const char* const list_widgets_script = R"tcl(
    set result {}
    set pending [list .]
    while {[llength $pending]} {
        set pending [lassign $pending w]
        if {![winfo ismapped $w]} continue
        set text {}
        catch {set text [$w cget -text]}
        lappend result [list $w [winfo class $w] $text [winfo rootx $w] [winfo rooty $w] \
            [winfo width $w] [winfo height $w]]
        lappend pending {*}[winfo children $w]
    }
    set result
)tcl";

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "");
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(name + " is not on PATH");
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const std::string& working_directory,
                               const std::string& stderr_path) {
    pid_ = fork();
    if (pid_ == -1) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err == -1 || chdir(working_directory.c_str()) != 0) _exit(126);
        dup2(err, STDERR_FILENO);
        dup2(err, STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

RunningProgram::~RunningProgram() {
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return status_;
}

Desktop::Desktop() : xdotool_(find_program("xdotool")) {
    driver_.call({"wm", "withdraw", "."});
}

void Desktop::xdotool(const std::string& arguments) {
    std::string command = xdotool_ + " " + arguments;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

bool Desktop::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        driver_.call({"update"});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void Desktop::wait_for_window(std::chrono::milliseconds bound) {
    const std::string self = driver_.call({"tk", "appname"});
    bool found = wait_until(
        [&] {
            std::string names = driver_.call({"winfo", "interps"});
            int count = std::stoi(driver_.call({"llength", names}));
            for (int i = 0; i < count; ++i) {
                std::string name = driver_.call({"lindex", names, i});
                if (name == self) continue;
                try {
                    if (driver_.call({"send", name, "wm title ."}) != "Server Setup") continue;
                    app_ = name;
                    // Mapped as a whole once its last widget is: pack maps them in one pass.
                    for (const Widget& w : widgets()) {
                        if (w.text != "Setup Server") continue;
                        wrapper_ = std::stoul(ask({"wm", "frame", "."}), nullptr, 16);
                        return true;
                    }
                } catch (const tk::Error&) {
                    // An interpreter that has gone, or not yet finished starting.
                }
            }
            return false;
        },
        bound);
    if (!found) throw std::runtime_error("no Server Setup window appeared");
}

std::string Desktop::ask(std::initializer_list<tk::Obj> command) {
    return driver_.call({"send", app_, tk::Obj::list(command)});
}

std::vector<Widget> Desktop::widgets() {
    std::string rows = driver_.call({"send", app_, list_widgets_script});
    std::vector<Widget> found;
    int count = std::stoi(driver_.call({"llength", rows}));
    for (int i = 0; i < count; ++i) {
        std::string row = driver_.call({"lindex", rows, i});
        auto field = [&](int n) { return driver_.call({"lindex", row, n}); };
        found.push_back({field(0), field(1), field(2), std::stoi(field(3)), std::stoi(field(4)),
                         std::stoi(field(5)), std::stoi(field(6))});
    }
    return found;
}

// A row may pack its widgets again as it learns its width, and a loaded machine shows what it
// packed a moment later: the widget is looked for a few seconds before it counts as missing.
Widget Desktop::with_text(const std::string& text) {
    std::optional<Widget> found;
    wait_until(
        [&] {
            for (const Widget& w : widgets()) {
                if (w.text == text && w.widget_class != "TFrame") {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(5));
    if (!found) throw std::runtime_error("nothing on screen reads \"" + text + "\"");
    return *found;
}

Widget Desktop::entry_below(const std::string& label) {
    Widget caption = with_text(label);
    std::optional<Widget> nearest;
    for (const Widget& w : widgets()) {
        bool below = w.widget_class == "TEntry" && w.y >= caption.y + caption.height &&
                     w.x <= caption.x && w.x + w.width > caption.x;
        if (below && (!nearest || w.y < nearest->y)) nearest = w;
    }
    if (!nearest) throw std::runtime_error("no field below \"" + label + "\"");
    return *nearest;
}

std::string Desktop::content_of(const Widget& entry) {
    return ask({entry.path, "get"});
}

Widget Dialog::button(const std::string& text) const {
    for (const Widget& b : buttons) {
        if (b.text == text) return b;
    }
    throw std::runtime_error("the dialog \"" + title + "\" has no button \"" + text + "\"");
}

std::optional<Dialog> Desktop::dialog() {
    std::optional<Dialog> found;
    std::vector<Widget> all = widgets();
    for (const Widget& w : all) {
        if (w.widget_class != "Dialog") continue;
        Dialog d{ask({"wm", "title", w.path}), "", {}, {}};
        for (const Widget& inner : all) {
            if (inner.path.rfind(w.path + ".", 0) != 0) continue;
            if (inner.widget_class == "TLabel" && !inner.text.empty()) d.message = inner.text;
            if (inner.widget_class != "TButton") continue;
            d.buttons.push_back(inner);
            if (inner.text == "OK") d.ok = inner;
        }
        found = d;
    }
    return found;
}

Dialog Desktop::wait_for_dialog(std::chrono::milliseconds bound) {
    std::optional<Dialog> shown;
    if (!wait_until([&] { return (shown = dialog()).has_value() && !shown->buttons.empty(); },
                    bound)) {
        throw std::runtime_error("no dialog appeared");
    }
    return *shown;
}

bool Desktop::window_answers() {
    try {
        return ask({"wm", "title", "."}) == "Server Setup";
    } catch (const tk::Error&) {
        return false;
    }
}

std::optional<Widget> Desktop::find(const std::string& path) {
    for (const Widget& w : widgets()) {
        if (w.path == path) return w;
    }
    return std::nullopt;
}

Widget Desktop::reveal(const Widget& widget) {
    std::optional<Widget> canvas;
    std::optional<Widget> scrollbar;
    for (const Widget& w : widgets()) {
        if (w.widget_class == "Canvas") canvas = w;
        if (w.widget_class == "TScrollbar") scrollbar = w;
    }
    if (!canvas || !scrollbar || widget.path.rfind(canvas->path + ".", 0) != 0) return widget;
    Widget target = widget;
    // A click in the trough, just inside either arrow, pages the view towards that end.
    for (int page = 0; page < 10; ++page) {
        bool below = target.y + target.height > canvas->y + canvas->height;
        bool above = target.y < canvas->y;
        if (!below && !above) return target;
        Widget trough = *scrollbar;
        trough.y = below ? scrollbar->y + scrollbar->height - 2 * scrollbar->width
                         : scrollbar->y + scrollbar->width;
        trough.height = scrollbar->width;
        std::ostringstream command;
        command << "mousemove " << trough.centre_x() << " " << trough.centre_y() << " click 1";
        xdotool(command.str());
        std::optional<Widget> moved;
        wait_until([&] { return (moved = find(target.path)) && moved->y != target.y; }, 5s);
        if (!moved) throw std::runtime_error(target.path + " went from the screen");
        target = *moved;
    }
    throw std::runtime_error("scrolling did not bring " + widget.path + " into view");
}

void Desktop::click(const Widget& widget, int times) {
    press(widget, 1, times);
}

void Desktop::middle_click(const Widget& widget) {
    press(widget, 2, 1);
}

void Desktop::right_click(const Widget& widget) {
    press(widget, 3, 1);
}

void Desktop::wheel(const Widget& widget, int notches) {
    std::ostringstream command;
    command << "mousemove " << widget.centre_x() << " " << widget.centre_y() << " click --repeat "
            << std::abs(notches) << " --delay 80 " << (notches > 0 ? 5 : 4);
    xdotool(command.str());
}

// XTEST events are handled in the order sent, so the click lands where the move went. (The
// move's --sync waits for motion, which never comes when the pointer is already there.)
void Desktop::press(const Widget& widget, int button, int times) {
    Widget target = reveal(widget);
    std::ostringstream command;
    command << "mousemove " << target.centre_x() << " " << target.centre_y() << " click --repeat "
            << times << " --delay 80 " << button;
    xdotool(command.str());
}

void Desktop::type(const std::string& text) {
    xdotool("type --delay 20 -- " + quoted(text));
}

void Desktop::key(const std::string& keys, int delay_ms) {
    xdotool("key --delay " + std::to_string(delay_ms) + " " + keys);
}

void Desktop::put_on_clipboard(const std::string& text) {
    driver_.call({"clipboard", "clear"});
    driver_.call({"clipboard", "append", "--", text});
}

void Desktop::put_on_primary(const std::string& text) {
    hold_selection("primary", text);
}

void Desktop::hold_on_clipboard(const std::string& text) {
    hold_selection("clipboard", text);
}

// xclip answers for the selection from a process of its own, whatever the test is doing.
void Desktop::hold_selection(const std::string& selection, const std::string& text) {
    std::string command =
        "printf '%s' " + quoted(text) + " | xclip -selection " + selection + " -i >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void Desktop::close_window() {
    send_delete_window(wrapper_);
}

void Desktop::close_window(const std::string& toplevel) {
    send_delete_window(std::stoul(ask({"wm", "frame", toplevel}), nullptr, 16));
}

void Desktop::send_delete_window(unsigned long wrapper) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("cannot open the display");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = wrapper;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, wrapper, False, NoEventMask, &event);
    XCloseDisplay(display);
}

}  // namespace server_setup::testing
