/*
 * Turns a folder path into a project name and checks names against the same character set. The
 * path is normalised first, and both parts come from that result: a readable one from its last
 * component, and a short hash of the whole path, which tells apart folders of one name under
 * different parents.
 */
#include "deployment/project_name.hpp"

#include <nettle/sha2.h>

#include <cstdint>
#include <filesystem>

namespace server_setup::deployment {
namespace {

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string folder_part(std::string_view folder_name) {
    std::string part;
    for (char c : folder_name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (is_name_character(c)) {
            part += c;
        } else if (!part.ends_with('-')) {
            part += '-';
        }
    }
    // When only "-" and "_" are left, the search gives npos and erase empties the string, so the
    // fallback applies.
    part.erase(0, part.find_first_not_of("-_"));
    return part.empty() ? "deployment" : part;
}

std::string hash_part(std::string_view text) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    constexpr char hex[] = "0123456789abcdef";
    std::string part;
    for (int i = 0; i < 3; ++i) {
        part += hex[digest[i] >> 4];
        part += hex[digest[i] & 0xF];
    }
    return part;
}

}  // namespace

std::string project_name_for(const std::string& absolute_folder) {
    // "/srv/site/" and "/srv/site" are one folder, with one name.
    std::filesystem::path folder = std::filesystem::path(absolute_folder).lexically_normal();
    // A trailing slash leaves an empty filename, so parent_path drops it; "/" has no relative
    // part, stays as it is and gets "deployment".
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return folder_part(folder.filename().string()) + "-" + hash_part(folder.string());
}

bool is_project_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '_') return false;
    for (char c : name) {
        if (!is_name_character(c)) return false;
    }
    return true;
}

}  // namespace server_setup::deployment
