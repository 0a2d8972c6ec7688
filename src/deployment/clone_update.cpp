#include "deployment/clone_update.hpp"

#include <algorithm>
#include <cstdio>

#include "deployment/clone_folder.hpp"

namespace server_setup::deployment {
namespace {

using process::Command;
using process::CommandRunner;

// At most this many of the changed files are named in the refusal.
constexpr size_t most_files_named = 3;

// A git command that changes the clone, with the clone's hooks and fsmonitor switched off.
Command git_in(const std::string& folder, std::vector<std::string> words) {
    std::vector<std::string> args{
        "git", "-C", folder, "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
    args.insert(args.end(), words.begin(), words.end());
    return {std::move(args), std::nullopt, {"GIT_TERMINAL_PROMPT=0"}};
}

// Bytes a terminal or the pane would take for a control: a file name may hold a line break,
// a subject an ESC.
std::string shown_as_text(std::string_view text) {
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::vector<std::string> split_at_nul(std::string_view text) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string changes_refusal(std::string_view shown, const std::vector<std::string>& files) {
    std::string named;
    for (size_t i = 0; i < files.size() && i < most_files_named; ++i) {
        if (i > 0) named += ", ";
        named += shown_as_text(files[i]);
    }
    if (files.size() > most_files_named) named += ", \u2026";
    return std::string(shown) + " has changes of its own (" + named +
           "); commit or move them away, then update again.";
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string short_commit(const std::string& commit) {
    return commit.substr(0, 7);
}

// The branch follows a branch of origin that the fetch (with --prune) found gone: renamed or
// deleted there. Otherwise it follows none of origin's, or HEAD is on no branch.
std::string not_following_refusal(CommandRunner& runner, const std::string& folder,
                                  std::string_view shown) {
    GitAnswer branch = ask_git(runner, folder, {"symbolic-ref", "-q", "HEAD"});
    if (branch.succeeded && branch.output.starts_with("refs/heads/")) {
        GitAnswer upstream =
            ask_git(runner, folder,
                    {"for-each-ref",
                     "--format=%(upstream:remotename)%00%(upstream:short)%00%(upstream:track)",
                     branch.output});
        const std::vector<std::string> fields = split_at_nul(upstream.output);
        if (upstream.succeeded && fields.size() == 3 && fields[0] == "origin" &&
            fields[2] == "[gone]") {
            return std::string(shown) + " follows " + shown_as_text(fields[1]) +
                   ", which origin no longer has; switch it to a branch of origin, then update "
                   "again.";
        }
    }
    return std::string(shown) + " is not on a branch that follows origin.";
}

}  // namespace

std::vector<std::string> changed_files(std::string_view porcelain_z) {
    std::vector<std::string> files;
    const std::vector<std::string> entries = split_at_nul(porcelain_z);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (entry.size() < 4) continue;  // "XY PATH"
        files.push_back(entry.substr(3));
        // A rename or copy names the path it came from next.
        if (entry[0] == 'R' || entry[0] == 'C') ++i;
    }
    return files;
}

CloneCheck check_clone(CommandRunner& runner, const std::string& folder, std::string_view shown) {
    CloneCheck check;
    // .env and .env.previous are the program's own, untracked.
    GitAnswer status =
        ask_git(runner, folder, {"status", "--porcelain", "-z", "--untracked-files=no"});
    if (!status.succeeded) {
        check.refusals.push_back(status.output);
    } else if (std::vector<std::string> files = changed_files(status.output); !files.empty()) {
        check.refusals.push_back(changes_refusal(shown, files));
    }
    // One question for the three: each line a question's answer, in their order.
    GitAnswer revisions = ask_git(runner, folder,
                                  {"rev-parse", "HEAD^{commit}", "@{upstream}^{commit}",
                                   "--symbolic-full-name", "@{upstream}"});
    const std::vector<std::string> lines = lines_of(revisions.output);
    if (!revisions.succeeded || lines.size() != 3 ||
        !lines[2].starts_with("refs/remotes/origin/")) {
        check.commit = ask_git(runner, folder, {"rev-parse", "--verify", "HEAD^{commit}"}).output;
        check.refusals.push_back(not_following_refusal(runner, folder, shown));
        return check;
    }
    check.commit = lines[0];
    check.upstream = lines[1];
    // Also when origin rewrote its history: the clone's commit is then none of the upstream's.
    if (check.commit != check.upstream &&
        !ask_git(runner, folder, {"merge-base", "--is-ancestor", check.commit, check.upstream})
             .succeeded) {
        check.refusals.push_back(std::string(shown) +
                                 " has commits that origin does not have; it cannot be "
                                 "fast-forwarded.");
    }
    return check;
}

NewCommits new_commits(CommandRunner& runner, const std::string& folder, const std::string& from,
                       const std::string& to) {
    NewCommits commits{.from = from, .to = to, .count = 0, .subjects = {}};
    if (from == to) return commits;
    const std::string range = from + ".." + to;
    GitAnswer count = ask_git(runner, folder, {"rev-list", "--count", range});
    if (count.succeeded) commits.count = std::stol(count.output);
    if (commits.count == 0) return commits;
    GitAnswer log = ask_git(
        runner, folder,
        {"log", "-z", "--format=%s", "--max-count=" + std::to_string(most_subjects_shown), range});
    commits.subjects = split_at_nul(log.output);
    return commits;
}

std::string describe(std::string_view name, const NewCommits& commits) {
    std::string text(name);
    if (commits.count == 0) return text + ": no new commits\n";
    text += ": " + std::to_string(commits.count) +
            (commits.count == 1 ? " new commit (" : " new commits (") + short_commit(commits.from) +
            ".." + short_commit(commits.to) + ")\n";
    for (const std::string& subject : commits.subjects)
        text += "  " + shown_as_text(subject) + "\n";
    const long unshown = commits.count - static_cast<long>(commits.subjects.size());
    if (unshown > 0) text += "  \u2026 and " + std::to_string(unshown) + " more\n";
    return text;
}

Command git_fetch(const std::string& folder) {
    // The clone's own upload-pack, or a URL that its config rewrites to a command, would run
    // what the clone names. The option, not a -c setting: git takes the config's value first.
    // --prune: a branch that origin renamed or deleted leaves no stale origin/… to update to.
    return git_in(folder, {"-c", "protocol.ext.allow=never", "fetch", "--progress", "--prune",
                           "--upload-pack=git-upload-pack", "origin"});
}

Command git_fast_forward(const std::string& folder, const std::string& commit) {
    return git_in(folder, {"merge", "--ff-only", commit});
}

Command git_head(const std::string& folder) {
    return git_in(folder, {"rev-parse", "--verify", "HEAD^{commit}"});
}

Command git_reset_keep(const std::string& folder, const std::string& commit) {
    return git_in(folder, {"reset", "--keep", commit});
}

}  // namespace server_setup::deployment
