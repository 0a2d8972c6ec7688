/*
 * Wraps the Tcl/Tk C API so that the caller sees only UTF-8 strings, C++ exceptions and owning
 * handles. Text becomes a Tcl object through Obj on the way in and is copied out by Obj::text.
 * Interp::call evaluates a vector of such objects, while Tcl calls back through invoke_callback,
 * which turns exceptions into Tcl errors. File and timer handlers are run by the event loop
 * instead, and their failures go to standard error. The library must be initialised before other
 * Tcl calls, which utf8_encoding does on first use.
 */
#include "tk/interp.hpp"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <utility>

namespace server_setup::tk {
namespace {

// Tcl keeps text in its own form (NUL as C0 80, characters past U+FFFF as surrogate pairs);
// its "utf-8" encoding converts between that form and real UTF-8 in both directions.
Tcl_Encoding utf8_encoding() {
    // Runs once. Tcl_FindExecutable initialises the library and has to precede the encoding
    // lookup, so the constructors of Interp, FileHandler and Timer call this function first.
    static const Tcl_Encoding encoding = [] {
        Tcl_FindExecutable(nullptr);
        return Tcl_GetEncoding(nullptr, "utf-8");
    }();
    return encoding;
}

Tcl_Obj* new_string_object(std::string_view utf8) {
    Tcl_DString converted;
    // The length is explicit, so a NUL does not end the text: the three bytes a, NUL, b become
    // four, the NUL taking two.
    Tcl_ExternalToUtfDString(utf8_encoding(), utf8.empty() ? "" : utf8.data(),
                             static_cast<int>(utf8.size()), &converted);
    // The new object copies the bytes, so the buffer can be freed. Its reference count is still
    // zero until an Obj takes it.
    Tcl_Obj* object = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    return object;
}

struct CommandData {
    Callback callback;
};

// Exceptions stop here because they must not unwind through Tcl's C frames.
int invoke_callback(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    try {
        std::vector<std::string> args;
        // objv[0] is the command's own name, so a call with words "a" and "b" after it gives the
        // callback exactly those two.
        for (int i = 1; i < objc; ++i) args.push_back(Obj::adopt(objv[i]).text());
        static_cast<CommandData*>(client_data)->callback(args);
        // The callback may have left the result of its own Interp::call here; clearing it makes
        // the command return an empty string.
        Tcl_ResetResult(interp);
        return TCL_OK;
    } catch (const std::exception& failure) {
        Tcl_SetObjResult(interp, Obj(failure.what()).get());
    } catch (...) {
        Tcl_SetObjResult(interp, Obj("unknown C++ exception").get());
    }
    return TCL_ERROR;
}

// Tcl runs this when the command is deleted, alone or with its interpreter, and so frees what
// register_command allocated.
void delete_callback(ClientData client_data) {
    delete static_cast<CommandData*>(client_data);
}

void report_background_error(const char* details) {
    std::fprintf(stderr, "server_setup: error in an event handler: %s\n", details);
}

// No interpreter is there to take the error: it is reported as a background error would be.
void report_handler_failure(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        report_background_error(failure.what());
    } catch (...) {
        report_background_error("unknown C++ exception");
    }
}

}  // namespace

FileHandler::FileHandler(int descriptor, std::function<void()> on_readable)
    : descriptor_(descriptor), on_readable_(std::move(on_readable)) {
    utf8_encoding();  // Tcl's notifier starts with the library
    // Tcl keeps the bare `this` pointer, so the object must stay at its address until the
    // destructor unregisters it.
    Tcl_CreateFileHandler(descriptor_, TCL_READABLE, &FileHandler::dispatch, this);
}

FileHandler::~FileHandler() {
    Tcl_DeleteFileHandler(descriptor_);
}

// A copy runs, so that the callback may drop its own handler.
void FileHandler::dispatch(void* self, int) {
    std::function<void()> callback = static_cast<FileHandler*>(self)->on_readable_;
    report_handler_failure(callback);
}

Timer::Timer(int milliseconds, std::function<void()> on_due)
    : token_(nullptr), on_due_(std::move(on_due)) {
    utf8_encoding();
    token_ = Tcl_CreateTimerHandler(milliseconds, &Timer::dispatch, this);
}

Timer::~Timer() {
    // The token is null once the timer has fired, and then nothing is left to cancel.
    if (token_ != nullptr) Tcl_DeleteTimerHandler(static_cast<Tcl_TimerToken>(token_));
}

void Timer::dispatch(void* self) {
    Timer* timer = static_cast<Timer*>(self);
    // Cleared before the callback runs, since the callback may destroy this Timer and its
    // destructor reads the token.
    timer->token_ = nullptr;  // a timer that has fired is deleted already
    std::function<void()> callback = timer->on_due_;
    report_handler_failure(callback);
}

void process_one_event() {
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// The other constructors, except the move, end here: a fresh object goes from zero references to
// one, an existing one gains one more.
Obj::Obj(Tcl_Obj* object) : object_(object) {
    Tcl_IncrRefCount(object_);
}
Obj::Obj(std::string_view utf8) : Obj(new_string_object(utf8)) {}
Obj::Obj(int number) : Obj(Tcl_NewIntObj(number)) {}
Obj::Obj(const Obj& other) : Obj(other.object_) {}
// The source is left null, fit only to be destroyed or assigned to.
Obj::Obj(Obj&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
// Taking `other` by value covers copy and move alike; the old reference is released when `other`
// dies.
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(object_, other.object_);
    return *this;
}
Obj::~Obj() {
    if (object_ != nullptr) Tcl_DecrRefCount(object_);
}

Obj Obj::adopt(Tcl_Obj* object) {
    return Obj(object);
}

Obj Obj::list(std::initializer_list<Obj> items) {
    return list(std::vector<Obj>(items));
}

Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> objects;
    for (const Obj& item : items) objects.push_back(item.get());
    // The list takes its own references to the elements, so `items` may go away afterwards.
    return Obj(Tcl_NewListObj(static_cast<int>(objects.size()), objects.data()));
}

std::string Obj::text() const {
    int length = 0;
    const char* internal = Tcl_GetStringFromObj(object_, &length);
    Tcl_DString converted;
    Tcl_UtfToExternalDString(utf8_encoding(), internal, length, &converted);
    std::string utf8(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    return utf8;
}

Interp::Interp(std::string_view application_name) {
    utf8_encoding();
    interp_ = Tcl_CreateInterp();
    // Tk names the application, and the main window's class, after argv0.
    Tcl_SetVar2Ex(interp_, "argv0", nullptr, Obj(application_name).get(), TCL_GLOBAL_ONLY);
    // Tk_Init runs only if Tcl_Init succeeded. The message is copied out before the interpreter is
    // deleted, and deletion happens here because a throwing constructor gets no destructor call.
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        std::string message = Obj::adopt(Tcl_GetObjResult(interp_)).text();
        Tcl_DeleteInterp(interp_);
        throw Error(message);
    }
    // Tcl appends two words to the handler: the message, args[0], and the return options
    // dictionary, args[1].
    std::string report = register_command([this](const std::vector<std::string>& args) {
        std::string details = args.at(0);
        try {
            details = call({"dict", "get", args.at(1), "-errorinfo"});
        } catch (const Error&) {
            // No stack trace was recorded: the message alone must do.
        }
        report_background_error(details.c_str());
    });
    // The empty path means this interpreter itself.
    call({"interp", "bgerror", "", report});
}

// Command handles must be gone before this, because their destructors call back through a pointer
// to this Interp.
Interp::~Interp() {
    Tcl_DeleteInterp(interp_);
}

std::string Interp::call(std::initializer_list<Obj> words) {
    return call(std::vector<Obj>(words));
}

// The words are passed already split, so "a b; $x" stays one argument and is not substituted.
// `words` keeps the objects alive during the evaluation.
std::string Interp::call(const std::vector<Obj>& words) {
    std::vector<Tcl_Obj*> objects;
    for (const Obj& word : words) objects.push_back(word.get());
    int status =
        Tcl_EvalObjv(interp_, static_cast<int>(objects.size()), objects.data(), TCL_EVAL_GLOBAL);
    // Copied at once, since the next command replaces the result; on failure the same text is the
    // error message.
    std::string result = Obj::adopt(Tcl_GetObjResult(interp_)).text();
    if (status != TCL_OK) throw Error(result);
    return result;
}

void Interp::set_var(std::string_view name, std::string_view value) {
    Obj name_object(name);
    Obj value_object(value);
    // A null return means the write failed, for example because the name is an array; the flag
    // leaves the reason in the result.
    if (Tcl_ObjSetVar2(interp_, name_object.get(), nullptr, value_object.get(),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        throw Error(Obj::adopt(Tcl_GetObjResult(interp_)).text());
    }
}

std::string Interp::get_var(std::string_view name) {
    Obj name_object(name);
    Tcl_Obj* value =
        Tcl_ObjGetVar2(interp_, name_object.get(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) throw Error(Obj::adopt(Tcl_GetObjResult(interp_)).text());
    return Obj::adopt(value).text();
}

Command Interp::create_command(Callback callback) {
    return Command(*this, register_command(std::move(callback)));
}

void Interp::delete_command(const std::string& name) {
    Tcl_DeleteCommand(interp_, name.c_str());
}

// The moved-from handle has a null interpreter, so its destructor deletes nothing.
Command::Command(Command&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)), name_(std::move(other.name_)) {}

Command& Command::operator=(Command&& other) noexcept {
    // The command held before passes to `other` and lives until that handle is destroyed.
    std::swap(interp_, other.interp_);
    std::swap(name_, other.name_);
    return *this;
}

Command::~Command() {
    if (interp_ != nullptr) interp_->delete_command(name_);
}

std::string Interp::register_command(Callback callback) {
    // The counter is raised first, so numbering starts at 1, which the constructor's background
    // error handler takes; create_command starts at 2.
    std::string name = "::server_setup_callback_" + std::to_string(++next_command_);
    Tcl_CreateObjCommand(interp_, name.c_str(), invoke_callback,
                         new CommandData{std::move(callback)}, delete_callback);
    return name;
}

void Interp::main_loop() {
    Tk_MainLoop();
}

}  // namespace server_setup::tk
