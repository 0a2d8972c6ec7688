// The one place that touches the Tcl/Tk C API: an interpreter with Tk loaded, calls made only by
// argument vector, Tcl objects held by RAII handles, and strings that cross as real UTF-8.
#pragma once

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace server_setup::tk {

// A Tcl or Tk failure, carrying the interpreter's own message.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Owns one reference to a Tcl object. Built from UTF-8 text, from a number, or as a list.
class Obj {
  public:
    Obj(std::string_view utf8);
    Obj(const char* utf8) : Obj(std::string_view(utf8)) {}
    Obj(const std::string& utf8) : Obj(std::string_view(utf8)) {}
    Obj(int number);
    static Obj list(std::initializer_list<Obj> items);
    static Obj list(const std::vector<Obj>& items);
    static Obj adopt(Tcl_Obj* object);  // takes a new reference to an existing object

    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    std::string text() const;  // as real UTF-8
    Tcl_Obj* get() const { return object_; }

  private:
    explicit Obj(Tcl_Obj* object);
    Tcl_Obj* object_;
};

using Callback = std::function<void(const std::vector<std::string>& args)>;

class Interp;

// A command registered with the interpreter; deleting the handle deletes the command, so a
// binding that outlives its C++ owner fails with a Tcl error instead of calling freed memory.
class Command {
  public:
    Command(Interp& interp, std::string name) : interp_(&interp), name_(std::move(name)) {}
    Command(Command&& other) noexcept;
    Command& operator=(Command&& other) noexcept;
    ~Command();
    const std::string& name() const { return name_; }

  private:
    Interp* interp_;
    std::string name_;
};

// Calls `on_readable` from the event loop whenever `descriptor` is readable, until dropped
// (also from the callback itself); drop it before the descriptor is closed. An exception that
// the callback throws is written to standard error, like a background error.
class FileHandler {
  public:
    FileHandler(int descriptor, std::function<void()> on_readable);
    ~FileHandler();
    FileHandler(const FileHandler&) = delete;
    FileHandler& operator=(const FileHandler&) = delete;

  private:
    static void dispatch(void* self, int mask);
    int descriptor_;
    std::function<void()> on_readable_;
};

// Calls `on_due` once from the event loop after `milliseconds`, unless dropped before; the
// callback may drop it.
class Timer {
  public:
    Timer(int milliseconds, std::function<void()> on_due);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

  private:
    static void dispatch(void* self);
    void* token_;
    std::function<void()> on_due_;
};

// Handles one event of any kind, waiting for one if none is there: X, files, timers, idle.
void process_one_event();

class Interp {
  public:
    // Creates the interpreter and its main window "."; throws Error when Tk cannot start
    // (no display, say). Background errors are written to standard error. The application's
    // name is also the window's WM_CLASS instance, and its class that name capitalised.
    explicit Interp(std::string_view application_name = "tk");
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    // Runs one command, each argument a single word whatever characters it holds.
    // Returns the result as UTF-8; throws Error with the interpreter's message on failure.
    std::string call(std::initializer_list<Obj> words);
    std::string call(const std::vector<Obj>& words);

    void set_var(std::string_view name, std::string_view value);
    std::string get_var(std::string_view name);

    // Registers a new command, under a unique name, whose body is `callback`. An exception that
    // the callback throws becomes the command's Tcl error; it never unwinds through Tcl.
    Command create_command(Callback callback);
    void delete_command(const std::string& name);

    // Processes events until the main window is destroyed.
    void main_loop();

  private:
    std::string register_command(Callback callback);

    Tcl_Interp* interp_;
    int next_command_ = 0;
};

}  // namespace server_setup::tk
