/*
 * Replaces whole text files by writing a temporary sibling and renaming it over the old name,
 * after converting the text from UTF-8 to the locale's encoding. write_text_file ties the steps
 * together: it encodes, inspects what stands at the path, then calls replace_file with a mode from
 * the caller, the old file or the default. Reading and replacing each open the parent directory
 * and reach the file through that descriptor, so a directory path swapped midway cannot redirect
 * them. Small owner classes release descriptors and the iconv handle when an exception leaves a
 * function.
 */
#include "deployment/text_file.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace server_setup::deployment {
namespace {

std::string describe_os_error(int error_number, const std::string& path) {
    return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" +
           path + "'";
}

std::string locale_codeset() {
    // A locale object of its own: the answer does not depend on whether the program has called
    // setlocale, and the process-wide locale stays as it is.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";  // what "C" reports
    // Copied into a string before freelocale, since the pointer may not outlive the locale.
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
}

// The code point that starts at `offset`, and how many code points stand before it.
std::string describe_unencodable(std::string_view utf8, size_t offset, const std::string& codeset) {
    // Counts the bytes that are not continuation bytes (10xxxxxx). In "aé€" with offset 3, 0x61
    // and 0xC3 count and 0xA9 does not, so the position is 2.
    size_t position = 0;
    for (size_t i = 0; i < offset; ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++position;
    }
    unsigned char lead = static_cast<unsigned char>(utf8[offset]);
    // The lead byte gives the length, and 0x7F >> length strips its marker bits. For E2 82 AC the
    // length is 3 and the mask 0x0F, leaving 0x2; adding six bits from each following byte gives
    // 0x82, then 0x20AC.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    unsigned code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length && offset + i < utf8.size(); ++i) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[offset + i]) & 0x3F);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", code_point);
    return "'" + codeset + "' codec can't encode character " + hex + " in position " +
           std::to_string(position);
}

// The directory part of a file's path, opened without following a symbolic link in its last
// component, so that the file is then opened relative to this very directory.
class Directory {
  public:
    // With `missing_is_fine`, a directory that is not there is no failure: see missing().
    explicit Directory(const std::string& file_path, bool missing_is_fine = false) {
        size_t slash = file_path.rfind('/');
        if (slash == std::string::npos) return;
        // For "/hosts" the part before the slash is empty, so the root has to be named explicitly.
        std::string directory = slash == 0 ? "/" : file_path.substr(0, slash);
        descriptor_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only ENOENT is excused: a link or a plain file in the directory's place still throws.
        if (descriptor_ == -1 && !(missing_is_fine && errno == ENOENT)) {
            throw FileError(errno, file_path);
        }
    }
    bool missing() const { return descriptor_ == -1; }
    ~Directory() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int descriptor() const { return descriptor_; }

  private:
    // Stays so for a path without a slash, which makes openat work in the current directory.
    // AT_FDCWD is negative but not -1, so missing() is false and the destructor closes nothing.
    int descriptor_ = AT_FDCWD;
};

// Closes unconditionally, so it is made only after the descriptor has been checked for -1.
class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { ::close(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

  private:
    int descriptor_;
};

class Converter {
  public:
    explicit Converter(const std::string& codeset) : handle_(iconv_open(codeset.c_str(), "UTF-8")) {
        // Throwing from the constructor means the destructor does not run, so iconv_close never
        // gets the invalid handle.
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw EncodingError("unknown encoding: '" + codeset + "'");
        }
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return handle_; }

  private:
    iconv_t handle_;
};

}  // namespace

FileError::FileError(int error_number, const std::string& path)
    : std::runtime_error(describe_os_error(error_number, path)) {}

FileError::FileError(std::string_view reason, const std::string& path)
    : std::runtime_error(std::string(reason) + ": '" + path + "'") {}

File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

// Swapping hands the old descriptor to `other`, whose destructor closes it; assigning a file to
// itself changes nothing.
File& File::operator=(File&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    std::swap(path_, other.path_);
    return *this;
}

File::~File() {
    if (descriptor_ != -1) ::close(descriptor_);
}

void File::set_mode(mode_t mode) {
    if (::fchmod(descriptor_, mode) == -1) throw FileError(errno, path_);
}

void File::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written == -1) {
            if (errno == EINTR) continue;
            throw FileError(errno, path_);
        }
        // write may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void File::close() {
    // The descriptor is gone after close() even when it fails, so it must not be closed again.
    int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) == -1 && errno != EINTR) throw FileError(errno, path_);
}

bool system_encoding_is_utf8() {
    return locale_codeset() == "UTF-8";
}

std::string encode_for_system(std::string_view utf8) {
    std::string codeset = locale_codeset();
    if (codeset == "UTF-8") return std::string(utf8);

    Converter converter(codeset);
    std::string encoded;
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char buffer[256];
    while (in_left > 0) {
        char* out = buffer;
        size_t out_left = sizeof buffer;
        size_t result = iconv(converter.get(), &in, &in_left, &out, &out_left);
        encoded.append(buffer, static_cast<size_t>(out - buffer));
        // E2BIG only means that the buffer is full: 600 ASCII characters bound for a single-byte
        // encoding take rounds of 256, 256 and 88. After any other error `in` stands at the input
        // that failed, which gives the offset for the message.
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            throw EncodingError(
                describe_unencodable(utf8, static_cast<size_t>(in - utf8.data()), codeset));
        }
    }
    return encoded;
}

std::optional<ExistingFile> read_existing_file(const std::string& path) {
    Directory directory(path, true);
    if (directory.missing()) return std::nullopt;
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string name = path.substr(path.rfind('/') + 1);
    // O_NONBLOCK because opening a FIFO that has no writer would otherwise wait. The checks below
    // ask the open descriptor, not the path, so they concern the very file that is read.
    int descriptor = ::openat(directory.descriptor(), name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor == -1) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError(errno, path);
    }
    Descriptor owned(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) == -1) throw FileError(errno, path);
    if (S_ISDIR(status.st_mode)) throw FileError(EISDIR, path);  // as opening it to write says
    if (!S_ISREG(status.st_mode)) throw FileError("Not a regular file", path);
    // A rename over this name would leave the other links on the old content.
    if (status.st_nlink != 1) throw FileError("Has other hard links", path);
    if (static_cast<std::size_t>(status.st_size) > largest_file_read) {
        throw FileError("Larger than 64 KiB", path);
    }
    // One byte beyond the limit: 65536 bytes are accepted, and a 65537th shows that the file is
    // too large. The mask drops the file type, so 0100644 becomes 0644.
    ExistingFile existing{std::string(largest_file_read + 1, '\0'), status.st_mode & 07777};
    std::size_t got = 0;
    while (got < existing.bytes.size()) {
        ssize_t read = ::read(descriptor, existing.bytes.data() + got, existing.bytes.size() - got);
        if (read == 0) break;
        if (read == -1) {
            if (errno == EINTR) continue;
            throw FileError(errno, path);
        }
        got += static_cast<std::size_t>(read);
    }
    // It may have grown since fstat.
    if (got > largest_file_read) throw FileError("Larger than 64 KiB", path);
    existing.bytes.resize(got);
    return existing;
}

void replace_file(const std::string& path, std::string_view bytes, mode_t mode, bool exact) {
    Directory directory(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    for (unsigned attempt = 0;; ++attempt) {
        // O_EXCL: the new text never goes into a file that something else made there.
        const std::string temporary =
            name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        int descriptor = ::openat(directory.descriptor(), temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor == -1) {
            // A leftover with the same process ID and attempt number costs one attempt. Suffixes 0
            // to 100 are tried before EEXIST is thrown.
            if (errno == EEXIST && attempt < 100) continue;
            throw FileError(errno, path);
        }
        File file(descriptor, path);
        try {
            // openat's mode went through the umask, where 0666 under 022 becomes 0644; fchmod sets
            // the bits in full.
            if (exact) file.set_mode(mode);
            file.write(bytes);
            // Synced and closed before the rename, so that a late write error surfaces while the
            // old file still has its name.
            if (::fsync(descriptor) == -1) throw FileError(errno, path);
            file.close();
            if (::renameat(directory.descriptor(), temporary.c_str(), directory.descriptor(),
                           name.c_str()) == -1) {
                throw FileError(errno, path);
            }
        } catch (...) {
            ::unlinkat(directory.descriptor(), temporary.c_str(), 0);
            throw;
        }
        return;
    }
}

void write_text_file(const std::string& path, std::string_view utf8_text,
                     std::optional<mode_t> exact_mode) {
    std::string encoded = encode_for_system(utf8_text);
    // Needed even when `exact_mode` is given, since its refusals also guard the rename. A missing
    // directory passes as nullopt here and throws in replace_file.
    std::optional<ExistingFile> existing = read_existing_file(path);
    if (exact_mode) {
        replace_file(path, encoded, *exact_mode, true);
    } else if (existing) {
        replace_file(path, encoded, existing->mode, true);
    } else {
        replace_file(path, encoded, 0666, false);
    }
}

}  // namespace server_setup::deployment
