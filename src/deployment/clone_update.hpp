// What an update asks of a kept clone and does to it: whether its branch can be fast-forwarded
// to its upstream on origin, the commits that would bring, and the fetch, the fast-forward and
// the way back. No git call runs a hook or the fsmonitor of the clone's own, and the fetch
// reaches origin through git's own upload-pack, never one that the clone's config names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/command_runner.hpp"

namespace server_setup::deployment {

// A kept clone as an update finds it, once origin is fetched.
struct CloneCheck {
    std::string commit;    // HEAD's
    std::string upstream;  // its branch's upstream's, "" when it follows none of origin's
    // Why the clone cannot be fast-forwarded, a line each: none when it can.
    std::vector<std::string> refusals;
};

// `shown` names the clone in the refusals: "server/".
CloneCheck check_clone(process::CommandRunner& runner, const std::string& folder,
                       std::string_view shown);

// The changed tracked files that `git status --porcelain -z` lists, in its order.
std::vector<std::string> changed_files(std::string_view porcelain_z);

inline constexpr long most_subjects_shown = 20;

struct NewCommits {
    std::string from;  // the commit the clone is at
    std::string to;    // the one it would be fast-forwarded to
    long count = 0;
    std::vector<std::string> subjects;  // the newest first, most_subjects_shown at most
};

NewCommits new_commits(process::CommandRunner& runner, const std::string& folder,
                       const std::string& from, const std::string& to);

// "server: 3 new commits (1a2b3c4..5d6e7f8)" and a line for each subject, or "server: no new
// commits"; control characters in a subject are shown as \xHH.
std::string describe(std::string_view name, const NewCommits& commits);

process::Command git_fetch(const std::string& folder);
process::Command git_fast_forward(const std::string& folder, const std::string& commit);
// `git rev-parse`: the commit the clone is at, a line.
process::Command git_head(const std::string& folder);
process::Command git_reset_keep(const std::string& folder, const std::string& commit);

}  // namespace server_setup::deployment
