// The progress section on a real Tk, fed as a run feeds it: what the pane shows and where its
// view stays, the step label's wrapping, the Stop button's state, and a second run.
#include "ui/run_view.hpp"

#include <gtest/gtest.h>

#include "support/tk_test.hpp"
#include "support/virtual_display.hpp"

namespace server_setup::ui {
namespace {

class RunViewTest : public testing::TkTest {
  protected:
    RunViewTest() {
        interp.call({"wm", "geometry", ".", "560x400+0+0"});
        interp.call({"pack", view.path(), "-fill", "both", "-expand", 1});
        update();
    }

    // Lets the pane's redraw timer run, as the event loop does between reads.
    void redraw() {
        interp.call({"after", 80});
        update();
    }
    std::string pane() { return interp.call({view.output, "get", "1.0", "end-1c"}); }
    std::string label_text() { return interp.call({view.label, "cget", "-text"}); }
    std::string top_of_view() { return interp.call({view.output, "index", "@0,0"}); }
    bool end_in_view() {
        std::string fractions = interp.call({view.output, "yview"});
        return fractions.substr(fractions.find(' ') + 1) == "1.0";
    }
    int number(std::initializer_list<tk::Obj> question) { return std::stoi(interp.call(question)); }
    void wheel_up(int notches) {
        for (int i = 0; i < notches; ++i) {
            interp.call({"event", "generate", view.output, "<Button-4>", "-x", 5, "-y", 5});
            update();
        }
    }

    int stops = 0;
    RunView view{interp, ".run", [this] { ++stops; }};
};

// git's "Receiving objects" line: its rewrite comes in a later read, after a redraw.
TEST_F(RunViewTest, a_carriage_return_rewritten_in_a_later_read_replaces_the_line) {
    view.begin({"Stop?", "Stop the command?"});
    view.command_started(true);
    view.command_output("Cloning into 'server'...\nReceiving objects:  50% (1/2)\r");
    redraw();
    EXPECT_EQ(pane(), "Cloning into 'server'...\nReceiving objects:  50% (1/2)");
    view.command_output("Receiving objects: 100% (2/2), done.\n");
    redraw();
    EXPECT_EQ(pane(), "Cloning into 'server'...\nReceiving objects: 100% (2/2), done.\n");
}

TEST_F(RunViewTest, the_pane_keeps_its_last_2000_lines_across_redraws) {
    view.begin({"Stop?", "Stop the command?"});
    view.command_started(true);
    for (int line = 0; line < 2300; ++line) {
        view.command_output("line " + std::to_string(line) + "\n");
        if (line % 100 == 0) redraw();
    }
    view.command_ended();
    // The last of them is the one being written, empty here.
    EXPECT_EQ(interp.call({view.output, "index", "end-1c"}), "2000.0");
    EXPECT_TRUE(pane().starts_with("line 301\n")) << pane().substr(0, 20);
}

// A line with no end costs the pane no more than its bound, however long it grows.
TEST_F(RunViewTest, a_line_with_no_end_is_shown_as_its_last_bytes) {
    view.begin({"Stop?", "Stop the command?"});
    view.command_started(true);
    std::string read(1 << 16, 'z');
    for (int i = 0; i < 40; ++i) {
        view.command_output(read);
        if (i % 8 == 0) redraw();
    }
    view.command_ended();
    EXPECT_TRUE(pane() == "\u2026" + std::string(ConsoleText::default_line_bytes, 'z'))
        << pane().size() << " bytes in the pane";
}

// Scrolled away from the end, the view stays where the user left it while output arrives,
// also as the oldest lines go; back at the end, it follows again.
TEST_F(RunViewTest, the_pane_follows_the_output_only_while_its_end_is_in_view) {
    view.begin({"Stop?", "Stop the command?"});
    view.command_started(true);
    int next = 0;
    auto output_lines = [&](int count) {
        for (int i = 0; i < count; ++i)
            view.command_output("line " + std::to_string(next++) + "\n");
        redraw();
    };
    output_lines(1990);
    ASSERT_TRUE(end_in_view());
    wheel_up(5);
    ASSERT_FALSE(end_in_view());
    const std::string shown = interp.call({view.output, "get", "@0,0 linestart", "@0,0 lineend"});
    for (int redraws = 0; redraws < 5; ++redraws) {
        output_lines(10);  // past 2,000 lines: the first ones go
        EXPECT_FALSE(end_in_view());
        EXPECT_EQ(interp.call({view.output, "get", "@0,0 linestart", "@0,0 lineend"}), shown);
    }
    interp.call({view.output, "yview", "moveto", 1});
    output_lines(3);
    EXPECT_TRUE(end_in_view());
    EXPECT_EQ(interp.call({view.output, "get", "end-2l linestart", "end-2l lineend"}),
              "line " + std::to_string(next - 1));
}

TEST_F(RunViewTest, stop_takes_presses_only_while_a_command_runs) {
    auto stop_enabled = [&] { return interp.call({view.stop_button, "instate", "!disabled"}); };
    view.begin({"Stop?", "Stop the command?"});
    EXPECT_EQ(stop_enabled(), "0");
    view.command_started(true);
    EXPECT_EQ(stop_enabled(), "1");
    view.command_ended();
    EXPECT_EQ(stop_enabled(), "0");  // between commands, and after the last
    click(view.stop_button);
    EXPECT_FALSE(interp.call({"winfo", "exists", ".__tk__messagebox"}) == "1");
    EXPECT_EQ(stops, 0);
}

// A second run starts as the first did: the bar at 0, an empty pane, its own step.
TEST_F(RunViewTest, a_second_run_starts_with_an_empty_pane_and_the_bar_at_0) {
    view.begin({"Stop?", "Stop the command?"});
    view.step_started(5, 5, "Pulling the Docker images");
    view.progress(80);
    view.command_started(true);
    view.command_output("pulling\n");
    view.command_ended();
    view.run_ended("Failed at step 5 of 5: Pulling the Docker images");
    view.begin({"Stop?", "Stop the command?"});
    view.step_started(1, 5, "Cloning the server repository");
    EXPECT_EQ(interp.get_var("::run_progress"), "0");
    EXPECT_EQ(pane(), "");
    EXPECT_EQ(label_text(), "Step 1 of 5: Cloning the server repository");
    view.command_started(true);
    view.command_output("Cloning into 'server'...\n");
    redraw();
    EXPECT_EQ(pane(), "Cloning into 'server'...\n");
}

struct OnADisplayAt192Dpi {
    testing::VirtualDisplay display{192};
};
class HighDpiRunViewTest : private OnADisplayAt192Dpi, public RunViewTest {};

// Each ending fits the width the label has, on as many lines as it needs.
TEST_F(HighDpiRunViewTest, each_endings_label_wraps_within_its_width) {
    ASSERT_GT(std::stod(interp.call({"tk", "scaling"})), 2.6);
    for (const char* ending : {
             "Setup stopped at step 1 of 5: Cloning the server repository.",
             "Failed at step 1 of 5: Cloning the server repository",
             "cannot run docker in server: No such file or directory",
         }) {
        SCOPED_TRACE(ending);
        view.begin({"Stop?", "Stop the command?"});
        view.run_ended(ending);
        update();
        const int width = number({"winfo", "width", view.label});
        ASSERT_GT(number({"font", "measure", "TkDefaultFont", ending}), width);
        EXPECT_LE(number({"winfo", "reqwidth", view.label}), width);
        EXPECT_EQ(number({"winfo", "height", view.label}),
                  number({"winfo", "reqheight", view.label}));
    }
}

// Tk's own 50 px a notch would be a line and a half here.
TEST_F(HighDpiRunViewTest, a_notch_of_the_wheel_moves_the_pane_three_lines) {
    view.begin({"Stop?", "Stop the command?"});
    view.command_started(true);
    for (int line = 1; line <= 100; ++line)
        view.command_output("line " + std::to_string(line) + "\n");
    redraw();
    auto top_line = [&] { return std::stoi(top_of_view()); };
    const int at_the_end = top_line();
    wheel_up(5);
    EXPECT_EQ(top_line(), at_the_end - 15);
    for (int i = 0; i < 5; ++i) {
        interp.call({"event", "generate", view.output, "<Button-5>", "-x", 5, "-y", 5});
        update();
    }
    EXPECT_EQ(top_line(), at_the_end);
}

}  // namespace
}  // namespace server_setup::ui
