// What an update asks of a kept clone, against real clones of local stand-in remotes: the
// refusals, the new commits it lists, and the porcelain it reads.
#include "deployment/clone_update.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_hosts.hpp"
#include "support/recording_observer.hpp"
#include "support/scratch.hpp"

namespace server_setup::deployment {
namespace {

using testing::FakeHosts;
using testing::ScratchDirectory;
using testing::TestRun;

// A git command in the clone, as a user would type it; its output.
std::string git(const std::string& clone, std::vector<std::string> words) {
    // The identity goes in front of the subcommand, where git takes -c options, so commits work
    // without any configured user.
    words.insert(words.begin(), {"git", "-C", clone, "-c", "user.name=operator", "-c",
                                 "user.email=operator@example.invalid"});
    std::string output;
    TestRun run;
    process::CommandEvents events{.output = [&](std::string_view bytes) { output.append(bytes); }};
    // ADD_FAILURE marks the test as failed but does not stop it; the caller still gets whatever
    // was printed.
    if (!run.runner.run({words}, events).succeeded()) {
        ADD_FAILURE() << "failed: git " << words.back() << ": " << output;
    }
    return output;
}

// The full hash without the line break that git prints after it, so that it compares equal to the
// hashes in a CloneCheck.
std::string head_of(const std::string& clone) {
    std::string head = git(clone, {"rev-parse", "HEAD"});
    return head.substr(0, head.find('\n'));
}

class CloneUpdateTest : public ::testing::Test {
  protected:
    CloneUpdateTest() {
        TestRun clone;
        clone.runner.run({{"git", "clone", "-q", "https://github.com/Quorvane/server.git"}});
    }

    // Fetches first, because the check compares the clone with what it last fetched from origin:
    // without it, a commit pushed by the test would go unseen.
    CloneCheck check() {
        TestRun fetched;
        EXPECT_TRUE(fetched.runner.run(git_fetch("server")).succeeded());
        TestRun asked;
        return check_clone(asked.runner, "server", "server/");
    }

    ScratchDirectory scratch;
    FakeHosts hosts;
};

// Each case changes a fresh clone or its remote, then names the exact refusals expected, in order;
// an empty list means that the update may go ahead.
TEST_F(CloneUpdateTest, a_clone_is_refused_for_each_reason_it_cannot_be_fast_forwarded) {
    // The parenthesis stays open: each case adds the file names and the closing words.
    const std::string changes = "server/ has changes of its own (";
    const std::string no_branch = "server/ is not on a branch that follows origin.";
    const std::string ahead =
        "server/ has commits that origin does not have; it cannot be fast-forwarded.";
    struct Case {
        const char* name;
        std::function<void(FakeHosts&)> arrange;
        std::vector<std::string> refusals;
    } cases[] = {
        {"behind origin", [](FakeHosts& h) { h.push_commit("server", "New"); }, {}},
        {"untracked files only",
         [](FakeHosts&) {
             // Neither file is tracked, so writing them does not count as a change to the clone.
             std::ofstream("server/.env") << "PORT=1\n";
             std::ofstream("server/.env.previous") << "PORT=2\n";
         },
         {}},
        {"a tracked file changed",
         [](FakeHosts&) { std::ofstream("server/README") << "mine\n"; },
         {changes + "README); commit or move them away, then update again."}},
        {"four files changed, one staged, one deleted",
         [](FakeHosts& h) {
             // The files are pushed and pulled first so that the clone tracks them; written
             // directly, they would be untracked and not refused.
             h.push_commit("server", "Files", {{"a", "1"}, {"b", "1"}, {"c", "1"}});
             git("server", {"pull", "-q"});
             for (const char* file : {"a", "b"}) std::ofstream(std::string("server/") + file) << 2;
             std::filesystem::remove("server/c");
             std::ofstream("server/README") << "mine\n";
             // README is staged while a, b and c are not, so the list must draw on both kinds of
             // change. Four files changed, three are named, and the deleted c falls under the
             // ellipsis.
             git("server", {"add", "README"});
         },
         {changes + "README, a, b, \u2026); commit or move them away, then update again."}},
        {"exactly three files changed: all named, no …",
         [](FakeHosts& h) {
             // Two pushed files and README make three, the largest number named without an
             // ellipsis.
             h.push_commit("server", "Files", {{"a", "1"}, {"b", "1"}});
             git("server", {"pull", "-q"});
             for (const char* file : {"README", "a", "b"})
                 std::ofstream(std::string("server/") + file) << 2;
         },
         {changes + "README, a, b); commit or move them away, then update again."}},
        {"a changed file's name with a line break and an ESC",
         [](FakeHosts& h) {
             // The ESC byte, 0x1b, sorts before "t", so the red name is listed first although it
             // is written second. Both controls must come out spelled as text.
             h.push_commit("server", "Odd names", {{"two\nlines", "1"}, {"\033[31mred", "1"}});
             git("server", {"pull", "-q"});
             std::ofstream("server/two\nlines") << 2;
             std::ofstream("server/\033[31mred") << 2;
         },
         {changes + "\\x1b[31mred, two\\x0alines); commit or move them away, then update again."}},
        {"detached",
         [](FakeHosts&) {
             // The commit is still origin's own; only the branch is gone, and that alone is
             // refused.
             git("server", {"checkout", "-q", "--detach"});
         },
         {no_branch}},
        {"a branch of its own",
         [](FakeHosts&) {
             // A branch made this way from a local one has no upstream under git's default
             // settings.
             git("server", {"checkout", "-q", "-b", "mine"});
         },
         {no_branch}},
        {"a branch that follows a local branch",
         [](FakeHosts&) {
             // This branch does have an upstream, but it is the clone's own master, so having one
             // is not enough.
             git("server", {"checkout", "-q", "--track", "-b", "mine", "master"});
         },
         {no_branch}},
        // Fetched with --prune, the stale origin/master goes, and nothing reads as up to date.
        {"origin renamed the branch it follows",
         [](FakeHosts& h) {
             git(h.remote("server").string(), {"branch", "-m", "master", "trunk"});
         },
         {"server/ follows origin/master, which origin no longer has; switch it to a branch of "
          "origin, then update again."}},
        {"a branch that follows another remote",
         [](FakeHosts& h) {
             // The mirror is the same repository as origin, so the commits agree and the remote's
             // name alone causes the refusal.
             git("server", {"remote", "add", "mirror", h.remote("server").string()});
             git("server", {"fetch", "-q", "mirror"});
             git("server", {"branch", "-q", "--set-upstream-to=mirror/master"});
         },
         {no_branch}},
        {"ahead",
         [](FakeHosts&) {
             // An empty commit puts the clone ahead without touching a file, which keeps the
             // refusal for changes out of this case.
             git("server", {"commit", "-q", "--allow-empty", "-m", "Mine"});
         },
         {ahead}},
        {"diverged",
         [](FakeHosts& h) {
             // One commit on each side: being behind as well does not alter the refusal for being
             // ahead.
             git("server", {"commit", "-q", "--allow-empty", "-m", "Mine"});
             h.push_commit("server", "Theirs");
         },
         {ahead}},
        {"origin rewrote its history",
         [](FakeHosts& h) {
             // The clone made no commit, but the one it holds is no longer in origin's history, so
             // it counts as ahead.
             h.push_commit("server", "Rewritten", {{"README", "new\n"}}, true);
         },
         {ahead}},
        {"changed and ahead",
         [](FakeHosts&) {
             // Both reasons are reported together, the changed files first: the check does not
             // stop at the first refusal.
             git("server", {"commit", "-q", "--allow-empty", "-m", "Mine"});
             std::ofstream("server/README") << "mine\n";
         },
         {changes + "README); commit or move them away, then update again.", ahead}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("server");
        // Hides the fixture's hosts for one pass, so that commits and renames from one case do not
        // reach the next.
        FakeHosts hosts_of_case;
        TestRun clone;
        clone.runner.run({{"git", "clone", "-q", "https://github.com/Quorvane/server.git"}});
        c.arrange(hosts_of_case);
        // Read after the arrangement, which may itself commit or pull.
        const std::string before = head_of("server");
        CloneCheck found = check();
        EXPECT_EQ(found.refusals, c.refusals);
        EXPECT_EQ(found.commit, before);
        EXPECT_EQ(head_of("server"), before);  // asking changes nothing
    }
}

TEST_F(CloneUpdateTest, the_new_commits_are_listed_newest_first_and_the_fast_forward_takes_them) {
    hosts.push_commit("server", "Add the health check", {{"compose.yaml", "services: {}\n"}});
    // The subject holds characters that a shell or Tcl would interpret; it must come back
    // unchanged.
    hosts.push_commit("server", "Quote \"$HOME\" [x] {y}");
    CloneCheck found = check();
    // An assertion that ends the test, since the steps below need a clone that can be
    // fast-forwarded.
    ASSERT_EQ(found.refusals, std::vector<std::string>{});
    TestRun run;
    NewCommits commits = new_commits(run.runner, "server", found.commit, found.upstream);
    EXPECT_EQ(commits.count, 2);
    EXPECT_EQ(commits.subjects,
              (std::vector<std::string>{"Quote \"$HOME\" [x] {y}", "Add the health check"}));
    EXPECT_TRUE(run.runner.run(git_fast_forward("server", found.upstream)).succeeded());
    EXPECT_EQ(head_of("server"), found.upstream);
    EXPECT_TRUE(std::filesystem::exists("server/compose.yaml"));
    // From a commit to itself the range is empty, so nothing is new.
    EXPECT_EQ(new_commits(run.runner, "server", found.upstream, found.upstream).count, 0);

    // The way back: the reset returns the clone to its earlier commit, and compose.yaml, which
    // that commit lacks, disappears again.
    EXPECT_TRUE(run.runner.run(git_reset_keep("server", found.commit)).succeeded());
    EXPECT_EQ(head_of("server"), found.commit);
    EXPECT_FALSE(std::filesystem::exists("server/compose.yaml"));
}

// The pane's list: none, one, twenty, and twenty-one of which twenty are shown.
TEST(new_commits, are_described_with_at_most_twenty_subjects) {
    // The descriptions show the first seven digits of each hash, 1a2b3c4 and 5d6e7f8 here.
    const std::string from = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
    const std::string to = "5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e";
    // Counts down because the newest comes first: subjects(3) is "Change 3", "Change 2", "Change
    // 1".
    auto subjects = [](int count) {
        std::vector<std::string> listed;
        for (int i = count; i > 0; --i) listed.push_back("Change " + std::to_string(i));
        return listed;
    };
    // Both ends are included, so lines(21, 2) is twenty lines.
    auto lines = [](int first, int last) {
        std::string text;
        for (int i = first; i >= last; --i) text += "  Change " + std::to_string(i) + "\n";
        return text;
    };
    std::vector<std::string> newest_20_of_21 = subjects(21);
    // Drops "Change 1", the oldest, leaving twenty subjects beside a count of 21; the difference
    // is the "1 more" of the last case.
    newest_20_of_21.pop_back();
    struct Case {
        long count;
        std::vector<std::string> subjects;
        std::string text;
    } cases[] = {
        {0, {}, "server: no new commits\n"},
        {1, {"Change 1"}, "server: 1 new commit (1a2b3c4..5d6e7f8)\n  Change 1\n"},
        {20, subjects(20), "server: 20 new commits (1a2b3c4..5d6e7f8)\n" + lines(20, 1)},
        {21, newest_20_of_21,
         "server: 21 new commits (1a2b3c4..5d6e7f8)\n" + lines(21, 2) + "  \u2026 and 1 more\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(describe("server", {from, to, c.count, c.subjects}), c.text);
    }
}

// A subject is shown as text: what a terminal would take for a control is spelled out, bytes
// that are not UTF-8 pass to the pane, which shows them as such.
TEST(new_commits, a_subjects_controls_are_spelled_out) {
    // The escape, the carriage return and 0x7f are expected as \x1b, \x0d and \x7f, while the byte
    // 0xff stays as it is.
    const std::string from(40, 'a'), to(40, 'b');
    EXPECT_EQ(
        describe("admin-portal", {from, to, 1, {"Red \x1b[31mtext\r\x7f \xff"}}),
        "admin-portal: 1 new commit (aaaaaaa..bbbbbbb)\n  Red \\x1b[31mtext\\x0d\\x7f \xff\n");
}

TEST(changed_files, are_the_paths_of_the_porcelain_entries) {
    using namespace std::string_literals;
    // An entry is two status characters, a space and a path, ended by a NUL. A rename or copy has
    // a second path, the original, which must be skipped and not read as an entry: "R  new",
    // "old", " M x" gives new and x. A line break is just part of a name. The s suffix keeps the
    // NULs, where a plain literal would end at the first.
    struct Case {
        std::string porcelain;
        std::vector<std::string> files;
    } cases[] = {
        {"", {}},
        {" M README\0"s, {"README"}},
        {"M  a b\0 D c\0"s, {"a b", "c"}},
        {"R  new\0old\0 M x\0"s, {"new", "x"}},
        {"C  copy\0orig\0"s, {"copy"}},
        {" M line\nbreak\0"s, {"line\nbreak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.porcelain);
        EXPECT_EQ(changed_files(c.porcelain), c.files);
    }
}

// The clone's config names a hook and an upload-pack that leave marks; neither runs.
TEST_F(CloneUpdateTest, the_fetch_and_the_fast_forward_run_nothing_that_the_clone_names) {
    // An absolute path, so that a script leaves its mark in the same place whatever directory git
    // runs it in.
    const std::string mark = (scratch.path() / "ran").string();
    std::filesystem::create_directories("hooks");
    for (const char* hook : {"hooks/post-merge", "hooks/reference-transaction", "hooks/pack"}) {
        // As an upload-pack the script still serves the fetch, so a run of it would show only by
        // the mark.
        std::ofstream(hook) << "#!/bin/sh\ntouch '" << mark << "'\nexec git-upload-pack \"$@\"\n";
        // Git skips hooks that are not executable, and the test would then pass without proving
        // anything.
        std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    }
    // Both settings are in place before check() fetches, so the fetch and the fast-forward each
    // meet them.
    git("server", {"config", "core.hooksPath", (scratch.path() / "hooks").string()});
    git("server", {"config", "remote.origin.uploadpack", (scratch.path() / "hooks/pack").string()});
    hosts.push_commit("server", "New");
    CloneCheck found = check();
    TestRun run;
    EXPECT_TRUE(run.runner.run(git_fast_forward("server", found.upstream)).succeeded());
    // Shows that the clone really moved: without this, a missing mark could just mean that nothing
    // was done.
    EXPECT_EQ(head_of("server"), found.upstream);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace server_setup::deployment
