// Files and process state for a test: a scratch directory that becomes the working directory,
// environment variables set for the test's length, and file helpers.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace server_setup::testing {

// Creates a fresh directory, makes it the working directory, and undoes both on destruction.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Sets (or, with nullopt, unsets) environment variables, restoring them on destruction.
class EnvironmentOverride {
  public:
    void set(const std::string& name, std::optional<std::string> value);
    ~EnvironmentOverride();

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A real locale whose encoding is ISO-8859-1, compiled with localedef into a directory of its
// own and made the environment's (LOCPATH, LC_ALL) for the object's life.
class Latin1Locale {
  public:
    Latin1Locale();
    ~Latin1Locale();
    Latin1Locale(const Latin1Locale&) = delete;
    Latin1Locale& operator=(const Latin1Locale&) = delete;

  private:
    std::filesystem::path directory_;
    EnvironmentOverride environment_;
};

// Runs `action` in a forked child, for changes a test must not make to itself (resource limits,
// dropped rights), and returns the text the child's action returned.
std::string in_child_process(const std::function<std::string()>& action);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
unsigned file_mode(const std::filesystem::path& path);  // permission bits only
// Running or stopped; a zombie that nobody has reaped (its parent gone) counts as gone.
bool process_alive(int pid);
// The pid that a file holds, written by a shell's "echo $!", say; 0 while it holds none.
int pid_in_file(const std::filesystem::path& path);

}  // namespace server_setup::testing
