/*
 * Gives tests process-wide state that is put back when an object goes: the working directory,
 * environment variables and a locale. Beside these are free functions for files, process ids and
 * running code in a forked child. Because the state belongs to the whole process, overlapping
 * objects that change the same variable must end in reverse order of their making, as locals and
 * members do.
 */
#include "support/scratch.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace server_setup::testing {

ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "server_setup_test.XXXXXX");
    // mkdtemp replaces the X's in `pattern` itself, so the string holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    // Leaves the directory first, so that the process does not stay in one that is about to be
    // removed.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    // Read-only directories made by a test would stop the removal.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        // is_directory() follows links, so without the second test a link would change the mode of
        // a directory outside the scratch one. The iterator enters a directory only after this
        // body, when its owner bits are already back.
        if (entry.is_directory() && !entry.is_symlink()) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The iteration yields only what lies inside path_, so the top directory needs its own call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void EnvironmentOverride::set(const std::string& name, std::optional<std::string> value) {
    // Only the first set of a name saves the old value; a second one would otherwise save the
    // test's own value and restore that.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

EnvironmentOverride::~EnvironmentOverride() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

Latin1Locale::Latin1Locale() {
    std::string pattern = std::filesystem::temp_directory_path() / "server_setup_locale.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    std::string command =
        "localedef -i de_DE -f ISO-8859-1 '" + (directory_ / "de_DE.ISO-8859-1").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    // Set only once localedef has succeeded. The destructor removes the directory first;
    // environment_, a member, restores both variables after that.
    environment_.set("LOCPATH", directory_.string());
    environment_.set("LC_ALL", "de_DE.ISO-8859-1");
}

Latin1Locale::~Latin1Locale() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string in_child_process(const std::function<std::string()>& action) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == -1) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(pipe_ends[0]);
        std::string result = action();
        (void)!write(pipe_ends[1], result.data(), result.size());
        // Ends the child without running the exit handlers or the destructors of the test's
        // objects, which it holds as copies: a ScratchDirectory among them would delete the
        // parent's files.
        _exit(0);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // data.
    close(pipe_ends[1]);
    std::string result;
    char buffer[512];
    // Reads to the end before waiting: a child with more text than the pipe holds would block in
    // write while the parent blocked in waitpid.
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return result;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool process_alive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat(std::istreambuf_iterator<char>(in), {});
    // The command name stands in parentheses and may hold some itself, so the last ')' counts: in
    // "7 (a) b) S 1" the state 'S' is two characters after it.
    size_t state = stat.rfind(')');
    return pid > 0 && state != std::string::npos && state + 2 < stat.size() &&
           stat[state + 2] != 'Z';
}

int pid_in_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    int pid = 0;
    return in >> pid ? pid : 0;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Keeps the set-user-ID, set-group-ID and sticky bits beside the nine rwx bits, and drops the
    // file type.
    return status.st_mode & 07777;
}

}  // namespace server_setup::testing
