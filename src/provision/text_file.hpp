// Writes text files in the system's encoding. Every failure is an exception whose message is
// the user-facing description: "[Errno N] <system's error text>: '<path>'" for the operating
// system's, the encoder's account of the character for a value the encoding cannot represent.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace server_setup::provision {

class FileError : public std::runtime_error {
  public:
    FileError(int error_number, const std::string& path);
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

class EncodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file opened for writing; move-only. The destructor closes quietly, so a writer that cares
// about close errors (delayed write-back failures show up there) calls close() itself.
class File {
  public:
    // Creates or truncates `path` without following a symbolic link in its place. A new file
    // gets `new_file_mode` under the process's umask; an existing one keeps its mode.
    static File create_or_truncate(const std::string& path, mode_t new_file_mode);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    void write(std::string_view bytes);
    void close();

  private:
    File(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    std::string path_;
};

// Converts UTF-8 text into the encoding of the environment's locale (LC_ALL, LC_CTYPE, LANG).
std::string encode_for_system(std::string_view utf8);

// Encodes first, so a value the encoding lacks leaves an existing file untouched.
void write_text_file(const std::string& path, std::string_view utf8_text,
                     mode_t new_file_mode = 0666);

}  // namespace server_setup::provision
