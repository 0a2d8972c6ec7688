// Writes text files in the system's encoding, only into regular files of their own. Every
// failure is an exception whose message is the user-facing description: "[Errno N] <system's
// error text>: '<path>'" for the operating system's, "<reason>: '<path>'" for a file refused,
// the encoder's account of the character for a value the encoding cannot represent.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace server_setup::provision {

class FileError : public std::runtime_error {
  public:
    FileError(int error_number, const std::string& path);
    // A file this writer will not write into: "<reason>: '<path>'".
    FileError(std::string_view reason, const std::string& path);
};

class EncodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file opened for writing; move-only. The destructor closes quietly, so a writer that cares
// about close errors (delayed write-back failures show up there) calls close() itself.
class File {
  public:
    // Opens `path` for writing without truncating it; a new file gets `new_file_mode` under the
    // process's umask. A symbolic link is followed neither in the file's place nor in its
    // directory's, opening never blocks, and anything but a regular file with a single link (a
    // FIFO, a device, a hard link that would carry the text into another file) is refused.
    static File open_for_writing(const std::string& path, mode_t new_file_mode);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    void set_mode(mode_t mode);  // exactly these bits, whatever the umask
    void truncate();
    void write(std::string_view bytes);
    void close();

  private:
    File(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    std::string path_;
};

// Converts UTF-8 text into the encoding of the environment's locale (LC_ALL, LC_CTYPE, LANG).
std::string encode_for_system(std::string_view utf8);

// Whether the environment's locale writes UTF-8, the encoding that every reader of these files
// expects; other encodings carry ASCII text only to such a reader.
bool system_encoding_is_utf8();

// Writes the text as the whole content of `path`. Without `exact_mode`, a new file gets 0666
// under the umask and an existing one keeps its mode; with it, the file gets that mode before
// anything is written. Encodes first and checks the file before truncating it, so a refused
// value or file leaves an existing file untouched.
void write_text_file(const std::string& path, std::string_view utf8_text,
                     std::optional<mode_t> exact_mode = std::nullopt);

}  // namespace server_setup::provision
