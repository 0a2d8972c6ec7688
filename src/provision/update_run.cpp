#include "provision/update_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "deployment/clone_folder.hpp"
#include "deployment/clone_update.hpp"
#include "deployment/env_file.hpp"
#include "provision/command_progress.hpp"
#include "provision/deployment_version.hpp"
#include "provision/event_watch.hpp"

namespace server_setup::provision {
namespace {

using process::Command;
using process::CommandEvents;
using process::CommandRunner;
using process::ProcessOutcome;
using process::StartError;

struct Step {
    std::string_view name;
    int share;  // of the bar, in percent
};
constexpr int step_count = 4;
constexpr Step steps[step_count] = {
    {"Fetching changes", 10},
    {"Updating the clones", 5},
    {"Pulling images", 45},
    {"Restarting the server", 40},
};

const std::string clones_failed = "Failed to update the clones";
const std::string stopped_before_changes = "Updating the server was stopped.";

struct Clone {
    std::string folder;
    std::string name;  // "server"
    std::string_view url;
    std::string shown() const { return name + "/"; }
};

// A question's answer, or a command whose output only the run reads.
QuietRun quietly(CommandRunner& runner, Stoppable stoppable = Stoppable::yes) {
    return [&runner, stoppable](const Command& command) {
        std::string output;
        CommandEvents events{.output = [&](std::string_view bytes) { output.append(bytes); }};
        const process::RunMode mode{.copy_output = false, .stoppable = stoppable == Stoppable::yes};
        try {
            return QuietOutcome{runner.run(command, events, mode).succeeded(), output};
        } catch (const StartError& failure) {
            return QuietOutcome{false, start_failure(command, failure) + "\n"};
        }
    };
}

// As at the program's end: no event loop turns, and the output goes where the program's goes.
QuietOutcome waited_for(const Command& command) {
    try {
        return {process::run_command(command).succeeded(), ""};
    } catch (const StartError& failure) {
        return {false, start_failure(command, failure)};
    }
}

// Every start of the version before also removes the containers of services that only the new
// version has: the project is this folder's own, so they are this deployment's.
Command compose_up_version_before(const std::string& folder) {
    Command up = compose_up(folder);
    up.args.push_back("--remove-orphans");
    return up;
}

constexpr std::chrono::seconds new_version_watched{10};

// The engine's deaths and health changes of the project's containers for the time given, as
// they come; it ends by itself.
Command container_events(const std::string& project, std::chrono::system_clock::time_point since) {
    auto unix_time = [](std::chrono::system_clock::time_point at) {
        const long long nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%09lld", nanoseconds / 1000000000LL,
                      nanoseconds % 1000000000LL);
        return std::string(text);
    };
    return {{"docker", "events", "--since", unix_time(since), "--until",
             unix_time(since + new_version_watched), "--format", "{{json .}}", "--filter",
             "type=container", "--filter", "label=com.docker.compose.project=" + project,
             "--filter", "event=die", "--filter", "event=health_status"}};
}

// How a start of the version before ended, after the new version failed or was stopped: the
// dialog's text, also what a signal leaves on standard error.
std::string version_before_ended(bool stopped, bool put_back_wholly, bool came_up) {
    if (stopped) {
        if (!came_up) {
            return "Updating the server was stopped, and the version before did not come up: see "
                   "the lines above.";
        }
        if (!put_back_wholly) {
            return "Updating the server was stopped, and the deployment could not be put back "
                   "wholly: see the lines above.";
        }
        return "Updating the server was stopped; the server runs the version it ran before.";
    }
    if (!came_up) {
        return "The new version did not come up, and neither did the version before: see the "
               "lines above.";
    }
    if (!put_back_wholly) {
        return "The new version did not come up, and the version before could not be put back "
               "wholly: see the lines above.";
    }
    return "The new version did not come up; the server runs the version it ran before.";
}

void tell_standard_error(const std::string& text) {
    std::fprintf(stderr, "server_setup: %s\n", text.c_str());
}

class Update {
  public:
    Update(const std::string& folder, Dialogs& dialogs, CommandRunner& runner,
           RunObserver& observer, RunEnding& ending)
        : folder_(folder),
          clones_{{server_dir(folder), repo_name(repo_url), repo_url},
                  {deployment::in_folder(folder, repo_name(portal_url)), repo_name(portal_url),
                   portal_url}},
          dialogs_(dialogs),
          runner_(runner),
          observer_(observer),
          ending_(ending) {}

    void run() {
        begin(1);
        list_images_beside();
        if (!clones_are_there()) return;
        for (const Clone& clone : clones_) {
            if (!fetch(clone)) return;
        }
        begin(2);
        if (!fast_forward_both()) return;
        begin(3);
        if (!pull()) return;
        begin(4);
        restart();
    }

  private:
    bool stopping() const { return runner_.stopped() || ending_.close_requested; }

    void begin(int number) {
        number_ = number;
        observer_.step_started(number, step_count, steps[number - 1].name);
    }

    void say(std::string_view line) { observer_.command_output(std::string(line) + "\n"); }

    bool failed(const std::string& message) {
        observer_.run_ended("Failed at step " + std::to_string(number_) + " of " +
                            std::to_string(step_count) + ": " +
                            std::string(steps[number_ - 1].name));
        dialogs_.show_error("Error", message);
        return false;
    }

    bool stopped(const std::string& how) {
        observer_.run_ended(how);
        dialogs_.show_warning("Stopped", how);
        return false;
    }

    // Puts the deployment back as noted; true when all of it is back. A stop does not cut a
    // clone's reset or a tag half way: a signal waits for the command, then puts back again.
    bool undo() {
        observer_.task_started("Undoing the update");
        const bool complete =
            put_back(version_, quietly(runner_, Stoppable::no), [this](auto line) { say(line); });
        ending_.undo_at_exit = nullptr;
        return complete;
    }

    bool stopped_after(bool undone_wholly) {
        if (undone_wholly) {
            return stopped(
                "Updating the server was stopped; the deployment is back at the version it had.");
        }
        return stopped(
            "Updating the server was stopped, and the deployment could not be put back wholly: "
            "see the lines above.");
    }

    bool stopped_and_undone() { return stopped_after(undo()); }

    // What would be put back at the program's end: the version as noted so far.
    void note_for_exit() {
        ending_.undo_at_exit = [version = version_] {
            put_back(version, waited_for, [](std::string_view) {});
        };
    }

    // A command of the run in the pane, Stop enabled while it runs; nullopt, its reason in the
    // pane, when it cannot be started.
    std::optional<ProcessOutcome> shown(const Command& command,
                                        const std::function<void(int percent)>& within = {},
                                        Stoppable stoppable = Stoppable::yes) {
        return try_run_shown(
            command, runner_, observer_,
            [&](std::string_view bytes) {
                if (within) within(progress_within(bytes));
            },
            stoppable);
    }

    int progress_within(std::string_view bytes) {
        if (number_ == 3) {
            pull_.feed(bytes);
            return pull_.percent().value_or(0);
        }
        up_.feed(bytes);
        return up_.percent().value_or(0);
    }

    void show_progress(int percent) {
        if (percent <= shown_) return;
        shown_ = percent;
        observer_.progress(percent);
    }

    void step_done() {
        shares_done_ += steps[number_ - 1].share;
        show_progress(shares_done_);
    }

    void within_step(int percent) {
        show_progress(shares_done_ + steps[number_ - 1].share * percent / 100);
    }

    // The same test as a setup's: a clone that is not there, or not of its URL, is not fetched.
    bool clones_are_there() {
        bool there = true;
        for (const Clone& clone : clones_) {
            deployment::CloneFolder found =
                deployment::look_at_clone_folder(runner_, clone.folder, clone.url);
            if (found.state == deployment::CloneFolder::State::clone_of_url) continue;
            if (!found.git_says.empty()) say(found.git_says);
            say(clone.shown() + " is not a clone of " + std::string(clone.url) +
                "; run the setup first.");
            there = false;
        }
        if (stopping()) return stopped(stopped_before_changes);
        return there || failed(clones_failed);
    }

    bool fetch(const Clone& clone) {
        say("Fetching " + clone.shown() + " from origin");
        std::optional<ProcessOutcome> outcome = shown(deployment::git_fetch(clone.folder));
        if (stopping()) return stopped(stopped_before_changes);
        if (!outcome || !outcome->succeeded()) return failed("Failed to fetch changes");
        within_step(50);
        if (&clone == &clones_.back()) step_done();
        return true;
    }

    bool fast_forward_both() {
        std::vector<deployment::CloneCheck> checks;
        bool refused = false;
        for (const Clone& clone : clones_) {
            checks.push_back(deployment::check_clone(runner_, clone.folder, clone.shown()));
            version_.clones.push_back({clone.folder, clone.shown(), checks.back().commit});
            for (const std::string& refusal : checks.back().refusals) say(refusal);
            refused = refused || !checks.back().refusals.empty();
        }
        if (stopping()) return stopped(stopped_before_changes);
        if (refused) return failed(clones_failed);
        note_for_exit();
        for (size_t i = 0; i < clones_.size(); ++i) {
            const deployment::NewCommits commits = deployment::new_commits(
                runner_, clones_[i].folder, checks[i].commit, checks[i].upstream);
            observer_.command_output(deployment::describe(clones_[i].name, commits));
            new_commits_ += commits.count;
            if (commits.count == 0) continue;
            std::optional<ProcessOutcome> merged =
                shown(deployment::git_fast_forward(clones_[i].folder, checks[i].upstream));
            if (stopping()) return stopped_and_undone();
            if (!merged || !merged->succeeded()) {
                undo();
                return failed(clones_failed);
            }
        }
        if (stopping()) return stopped_and_undone();
        step_done();
        return true;
    }

    bool pull() {
        std::optional<std::vector<std::string>> names = listed_images();
        if (stopping()) return stopped_and_undone();
        if (!names) return pull_failed();
        version_.images = note_images_ran(*names, running_containers().running_ids,
                                          quietly(runner_), [this](auto line) { say(line); });
        note_for_exit();
        if (stopping()) return stopped_and_undone();
        std::optional<ProcessOutcome> pulled =
            shown(compose_in(folder_, {"pull"}), [this](int percent) { within_step(percent); });
        if (stopping()) return stopped_and_undone();
        if (!pulled || !pulled->succeeded()) return pull_failed();
        step_done();
        return true;
    }

    // What the pull did to the images is asked beside the start, which it does not change;
    // only a success's dialog needs it.
    void ask_image_ids_beside() {
        if (version_.images.empty()) return;
        try {
            runner_.start_beside(image_ids_question(noted_names()));
            asking_ids_beside_ = true;
        } catch (const StartError&) {
        }
    }

    bool images_moved() {
        if (version_.images.empty()) return false;
        if (!asking_ids_beside_) return true;
        process::CommandRunner::Joined joined = runner_.join_beside();
        return images_changed(
            version_.images,
            read_image_ids(noted_names(), {joined.outcome.succeeded(), joined.output},
                           quietly(runner_)));
    }

    std::vector<std::string> noted_names() const {
        std::vector<std::string> names;
        for (const ImageId& image : version_.images) names.push_back(image.name);
        return names;
    }

    // The images that the compose file names, listed beside the fetches while the clones stay
    // where they were, else now; nullopt, compose's reason in the pane, when it rejects the file.
    std::optional<std::vector<std::string>> listed_images() {
        QuietOutcome listed{false, ""};
        if (listing_beside_) {
            process::CommandRunner::Joined joined = runner_.join_beside();
            listed = {joined.outcome.succeeded(), joined.output};
        }
        if (!listing_beside_ || new_commits_ > 0)
            listed = quietly(runner_)(compose_images(folder_));
        if (!listed.succeeded) {
            observer_.command_output(listed.output);
            return std::nullopt;
        }
        return image_names(listed.output);
    }

    // The compose file is read while git looks at the clones and fetches: compose takes a
    // moment to start.
    void list_images_beside() {
        try {
            runner_.start_beside(compose_images(folder_));
            listing_beside_ = true;
        } catch (const StartError&) {
            // Listed again at step 3, where the pane gets the reason.
        }
    }

    bool pull_failed() {
        if (undo())
            return failed("Failed to pull images; the deployment is back at the version it had.");
        return failed(
            "Failed to pull images, and the deployment could not be put back wholly: see the "
            "lines above.");
    }

    // This folder's running containers, as ps lists them; none when it cannot tell.
    ProjectState running_containers() {
        const QuietOutcome listed =
            quietly(runner_)(compose_in(folder_, {"ps", "--format", "json"}));
        if (!listed.succeeded) return {};
        return read_project_state(listed.output, server_dir_names(folder_));
    }

    // Once compose has begun to recreate the containers, whatever keeps the new version from
    // running (a failed start, a Stop, a close, a signal) ends with the version before put back
    // and started, since the server may be down by then.
    void restart() {
        ask_image_ids_beside();
        note_start_of_version_before_for_exit(true);
        std::optional<ProcessOutcome> up =
            shown(compose_up(folder_), [this](int percent) { within_step(percent); });
        std::vector<std::string> failing;
        const bool came_up = !stopping() && up && up->succeeded() && stays_up(failing);
        if (came_up && !stopping()) {
            ending_.undo_at_exit = nullptr;
            const bool updated = new_commits_ > 0 || images_moved();
            show_progress(100);
            observer_.run_ended("Done");
            dialogs_.show_info("Success", !updated
                                              ? "The server was already up to date; it is running."
                                              : "The server is updated and running.");
            return;
        }
        const bool was_stopped = stopping();
        if (!was_stopped) {
            note_start_of_version_before_for_exit(false);
            if (!failing.empty()) {
                show_last_logs_of(failing, folder_, runner_, observer_);
            } else if (up) {
                show_last_logs(folder_, runner_, observer_);
            }
        }
        start_version_before(was_stopped);
    }

    // Watches the new version's containers for a while after their start. False when a
    // service exited or turned unhealthy in it (its name in `failing`, said in the pane) or when
    // the engine's events could not be watched; true when they stayed up or a stop ended the
    // watch.
    bool stays_up(std::vector<std::string>& failing) {
        observer_.task_started("Watching the new version");
        const auto since = std::chrono::system_clock::now();
        const ProjectState running = running_containers();
        if (running.project.empty() || stopping()) return true;
        std::string line;
        std::vector<std::string> not_events;  // the engine's reason, should the watch fail
        auto read = [&](std::string_view bytes) {
            for (char c : bytes) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                if (!line.starts_with('{') && not_events.size() < 20) not_events.push_back(line);
                std::optional<ServiceTrouble> trouble = trouble_in(line);
                line.clear();
                if (!trouble ||
                    std::find(failing.begin(), failing.end(), trouble->service) != failing.end()) {
                    continue;
                }
                say(trouble->service + " " + trouble->what + " within " +
                    std::to_string(new_version_watched.count()) + " s of its start.");
                failing.push_back(trouble->service);
            }
        };
        const Command watch = container_events(running.project, since);
        CommandEvents events{.output = read, .exited = [this] { observer_.command_ended(); }};
        observer_.command_started(true);
        bool watched = false;
        try {
            watched = runner_.run(watch, events, process::answered_quietly).succeeded();
        } catch (const StartError& failure) {
            observer_.command_ended();
            say(start_failure(watch, failure));
        }
        if (stopping()) return true;
        if (!watched && failing.empty()) {
            for (const std::string& reason : not_events) say(reason);
            say("The new version's containers could not be watched.");
        }
        return watched && failing.empty();
    }

    // Puts the version before back and starts it, the start waited for whatever comes.
    void start_version_before(bool was_stopped) {
        const bool complete = undo();
        ending_.undo_at_exit = [&runner = runner_, was_stopped, complete] {
            const std::optional<ProcessOutcome>& up = runner.last_outcome();
            tell_standard_error(version_before_ended(was_stopped, complete, up && up->succeeded()));
        };
        std::optional<ProcessOutcome> again =
            shown(compose_up_version_before(folder_), {}, Stoppable::no);
        ending_.undo_at_exit = nullptr;
        const std::string how =
            version_before_ended(was_stopped, complete, again && again->succeeded());
        if (was_stopped) {
            stopped(how);
        } else {
            failed(how);
        }
    }

    // What a signal does from here on: the version as noted put back and started, outside the
    // event loop, and its end said on standard error.
    void note_start_of_version_before_for_exit(bool stopped) {
        ending_.undo_at_exit = [version = version_, folder = folder_, stopped] {
            const bool complete = put_back(version, waited_for, [](std::string_view) {});
            const bool came_up = waited_for(compose_up_version_before(folder)).succeeded;
            tell_standard_error(version_before_ended(stopped, complete, came_up));
        };
    }

    const std::string& folder_;
    std::vector<Clone> clones_;
    Dialogs& dialogs_;
    CommandRunner& runner_;
    RunObserver& observer_;
    RunEnding& ending_;
    DeploymentVersion version_;
    PullProgress pull_;
    UpProgress up_;
    int number_ = 0;
    int shares_done_ = 0;
    int shown_ = 0;
    long new_commits_ = 0;
    bool listing_beside_ = false;
    bool asking_ids_beside_ = false;
};

}  // namespace

void update_server(const std::string& folder, Dialogs& dialogs, CommandRunner& runner,
                   RunObserver& observer, RunEnding& ending,
                   const std::optional<SharedProject>& shared) {
    if (shared) {
        observer.task_started("Updating the server");
        refuse_shared_project(*shared, dialogs, observer);
        return;
    }
    Update(folder, dialogs, runner, observer, ending).run();
    // Listed beside a fetch that failed or was stopped.
    runner.end_beside();
}

}  // namespace server_setup::provision
