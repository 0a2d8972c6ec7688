// What stands where a step would clone: nothing (or an empty folder) to clone into, the step's
// own clone to keep, or something in the way. Asking git runs nothing of the folder's own: no
// hook, no fsmonitor, no command that its config names, and reaches no remote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/command_runner.hpp"

namespace server_setup::deployment {

// What git answered: its output without the trailing line break.
struct GitAnswer {
    bool succeeded;
    std::string output;
};

// One question to git about the clone at `folder`, with what the clone's config could run
// switched off and no remote reached: a partial clone missing an object would fetch it lazily
// from its "promisor", through whatever upload-pack command the clone's config names.
GitAnswer ask_git(process::CommandRunner& runner, const std::string& folder,
                  const std::vector<std::string>& question);

struct CloneFolder {
    enum class State { free, clone_of_url, in_the_way };
    State state;
    std::string git_says;  // git's own words where it refused to look, for the pane
};

// `folder` is the clone's path: relative to the working directory, or within the deployment's
// folder.
CloneFolder look_at_clone_folder(process::CommandRunner& runner, const std::string& folder,
                                 std::string_view url);

}  // namespace server_setup::deployment
