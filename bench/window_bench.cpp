// What building the window costs in C++ against the same window built by a plain Tk script in
// the same kind of interpreter, and what the submission's check costs on long values. Run on
// a display (xvfb-run); each build gets a fresh interpreter, made and deleted outside the timing,
// since a theme can be created only once per interpreter.
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "no_dialogs.hpp"
#include "provision/provision.hpp"
#include "tk/interp.hpp"
#include "ui/setup_form.hpp"

#ifndef WINDOW_SCRIPT
#error "WINDOW_SCRIPT must name bench/window.tcl"
#endif

namespace {

using server_setup::deployment::SetupSettings;
using server_setup::provision::Dialogs;
using server_setup::tk::Interp;
using server_setup::ui::SetupForm;

std::string window_script() {
    std::ifstream in(WINDOW_SCRIPT);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " WINDOW_SCRIPT);
    return text.str();
}

// Times `build` (which must leave the window in ".scroll"), a first update and the destruction.
template <typename Build>
void time_window(benchmark::State& state, Build build) {
    NoDialogs dialogs;
    for (auto _ : state) {
        state.PauseTiming();
        auto interp = std::make_unique<Interp>();
        state.ResumeTiming();
        build(*interp, dialogs);
        state.PauseTiming();
        interp.reset();
        state.ResumeTiming();
    }
}

void window_built_in_cpp(benchmark::State& state) {
    time_window(state, [](Interp& interp, Dialogs& dialogs) {
        SetupForm form(interp, dialogs, [](const SetupSettings&, auto&, auto&) {});
        interp.call({"update"});
        interp.call({"destroy", ".scroll"});
    });
}
BENCHMARK(window_built_in_cpp)->Unit(benchmark::kMillisecond)->MinTime(3);

void window_built_by_script(benchmark::State& state) {
    const std::string script = window_script();
    time_window(state, [&script](Interp& interp, Dialogs&) {
        interp.call({"eval", script});
        interp.call({"update"});
        interp.call({"destroy", ".scroll"});
    });
}
BENCHMARK(window_built_by_script)->Unit(benchmark::kMillisecond)->MinTime(3);

const char* const every_field[] = {
    "Site URL",         "Port",         "Secret Key", "MongoDB User",   "MongoDB Password",
    "MongoDB Database", "Email Sender", "Email User", "Email Password", "SMTP Host",
    "SMTP Port",
};

// The check and hand-off of on_submit, with `typed` added to each field of `labels`.
template <typename Labels>
void time_submission(benchmark::State& state, const Labels& labels, const std::string& typed) {
    Interp interp;
    NoDialogs dialogs;
    int handed_over = 0;
    SetupForm form(interp, dialogs,
                   [&handed_over](const SetupSettings&, auto&, auto&) { ++handed_over; });
    interp.call({form.entry("Secret Key").path(), "insert", "end", "k3y"});
    interp.call({form.entry("MongoDB Password").path(), "insert", "end", "pw"});
    for (const char* label : labels) {
        interp.call({form.entry(label).path(), "insert", "end", typed});
    }
    for (auto _ : state) form.on_submit();
    if (handed_over != static_cast<int>(state.iterations())) {
        state.SkipWithError("the check refused the values");
    }
}

// The form as an operator fills it: the check, the form disabled and enabled again.
void submission_of_ordinary_values(benchmark::State& state) {
    time_submission(state, std::array<const char*, 0>{}, "");
}
BENCHMARK(submission_of_ordinary_values)->Unit(benchmark::kMicrosecond);

void submission_of_long_values(benchmark::State& state) {
    time_submission(state, every_field, std::string(10000, 'v'));
}
BENCHMARK(submission_of_long_values)->Unit(benchmark::kMicrosecond);

// One pasted value of 99,004 characters, a letter and then U+2028 and "x over and over: every
// separator opens a quote that the check must try to pair.
void submission_of_quotes_after_line_separators(benchmark::State& state) {
    std::string typed = "a";
    for (int i = 0; i < 33001; ++i) typed += "\u2028\"x";
    time_submission(state, std::array{"Secret Key"}, typed);
}
BENCHMARK(submission_of_quotes_after_line_separators)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
