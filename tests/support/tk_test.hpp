// A fixture with a real Tk interpreter on the test's display, and ways to drive it as events do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tk/interp.hpp"

namespace server_setup::testing {

class TkTest : public ::testing::Test {
  protected:
    TkTest() {
        interp.call({"wm", "geometry", ".", "+0+0"});
        interp.call({"update"});
        // Without a window manager nothing hands the window the keyboard focus; take it.
        interp.call({"focus", "-force", "."});
        update();
    }

    void update() { interp.call({"update"}); }

    // Processes pending events, then makes a round trip to the X server (XQueryPointer), so
    // that everything drawn so far has reached the server before another client looks.
    void sync_with_server() {
        update();
        interp.call({"winfo", "pointerxy", "."});
    }

    // Moves the keyboard focus as a click or Tab would, and lets the focus events run.
    void focus(const std::string& path) {
        interp.call({"focus", "-force", path});
        update();
    }

    // A real press and release of mouse button 1 on the widget, as ttk's class bindings see it.
    void click(const std::string& path) {
        interp.call({"event", "generate", path, "<Enter>", "-x", 2, "-y", 2});
        interp.call({"event", "generate", path, "<Button-1>", "-x", 2, "-y", 2});
        update();
        interp.call({"event", "generate", path, "<ButtonRelease-1>", "-x", 2, "-y", 2});
        update();
    }

    void type(const std::string& path, const std::string& text) {
        interp.call({path, "insert", "insert", text});
        update();
    }

    tk::Interp interp;
};

}  // namespace server_setup::testing
