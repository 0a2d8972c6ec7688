// Writes text files in the system's encoding, only into regular files of their own. Every
// failure is an exception whose message is the user-facing description: "[Errno N] <system's
// error text>: '<path>'" for the operating system's, "<reason>: '<path>'" for a file refused,
// the encoder's account of the character for a value the encoding cannot represent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace server_setup::deployment {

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

// A file being written, made by replace_file; move-only. The destructor closes quietly, so a
// writer that cares about close errors (delayed write-back failures show up there) calls
// close() itself.
class File {
  public:
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    void set_mode(mode_t mode);  // exactly these bits, whatever the umask
    void write(std::string_view bytes);
    void close();

  private:
    friend void replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                             bool exact);
    File(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    std::string path_;
};

// Converts UTF-8 text into the encoding of the environment's locale (LC_ALL, LC_CTYPE, LANG).
std::string encode_for_system(std::string_view utf8);

// Whether the environment's locale writes UTF-8, the encoding that every reader of these files
// expects; other encodings carry ASCII text only to such a reader.
bool system_encoding_is_utf8();

// A file as it stands: its bytes and its permission bits.
struct ExistingFile {
    std::string bytes;
    mode_t mode;
};

inline constexpr std::size_t largest_file_read = 64 << 10;

// What `path` holds, read under the writer's rules: a link is followed neither in the file's
// place nor in its directory's, opening never blocks, and anything but a regular file with a
// single link is refused, as is one over `largest_file_read`. nullopt when nothing is there.
std::optional<ExistingFile> read_existing_file(const std::string& path);

// Puts `bytes` in place of whatever regular file `path` names, or makes it, never half done:
// the text goes into a new file beside it, which is synced and renamed over the old name, so a
// failure at any point leaves the old file whole. The new file is made with `mode` under the
// umask, or with exactly `mode` when `exact` holds.
void replace_file(const std::string& path, std::string_view bytes, mode_t mode, bool exact);

// Writes the text as the whole content of `path` with replace_file. Without `exact_mode`, a
// new file gets 0666 under the umask and an existing one keeps its mode; with it, the file
// gets that mode before anything is written. Encodes first and reads what stands there under
// read_existing_file's rules, so a refused value or file leaves an existing file untouched.
void write_text_file(const std::string& path, std::string_view utf8_text,
                     std::optional<mode_t> exact_mode = std::nullopt);

}  // namespace server_setup::deployment
