/*
 * Merges a program's settings into an existing .env, and reads a deployment's two such files back.
 * A write takes the old bytes through the entry reader into one merged text, and compares that
 * with the old before touching the disk. Reading notes a refusal and goes on to the next file,
 * while writing lets it reach the caller.
 */
#include "deployment/env_file.hpp"

#include <algorithm>
#include <filesystem>

#include "deployment/env_reader.hpp"
#include "deployment/text_file.hpp"

namespace server_setup::deployment {
namespace {

// Old line ends as the new file's: LF alone.
void append_with_line_feeds(std::string& text, std::string_view bytes) {
    // CR LF and a lone CR each become one LF: "a\r\nb\rc" gives "a\nb\nc".
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\r') {
            text += bytes[at];
        } else {
            text += '\n';
            if (at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
        }
    }
}

}  // namespace

std::string in_folder(const std::string& folder, const std::string& relative) {
    std::error_code failure;
    // When the two cannot be compared, for instance because the folder does not exist, equivalent
    // returns false and the folder is put in front.
    if (folder.empty() || std::filesystem::equivalent(folder, ".", failure)) return relative;
    return relative == "." ? folder : folder + "/" + relative;
}

std::string merged_env_text(std::string_view program_text, std::string_view old_text,
                            const std::vector<std::string_view>& keys,
                            const std::vector<DefaultEntry>& defaults) {
    // Kept before a line of its own, it would be part of that line's key for compose.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (old_text.starts_with(byte_order_mark)) old_text.remove_prefix(byte_order_mark.size());
    const std::vector<EnvEntry> entries = read_env_entries(old_text);
    // Defaults and old entries are appended directly, so a program text that isn't empty must end
    // with a line break, or its last line would run into the next.
    std::string merged(program_text);
    for (const DefaultEntry& fallback : defaults) {
        auto sets_key = [&](const EnvEntry& entry) { return entry.key == fallback.key; };
        if (std::none_of(entries.begin(), entries.end(), sets_key)) merged += fallback.line;
    }
    for (const EnvEntry& entry : entries) {
        // Entries without a key are kept whatever `keys` holds. With keys {A} and program text
        // "A=2\n", the old text "# x\nA=1\nB=3" becomes "A=2\n# x\nB=3\n".
        if (!entry.key.empty() && std::find(keys.begin(), keys.end(), entry.key) != keys.end()) {
            continue;
        }
        append_with_line_feeds(merged, old_text.substr(entry.begin, entry.end - entry.begin));
    }
    // The old file's last line may have had no line break.
    if (!merged.empty() && merged.back() != '\n') merged += '\n';
    return merged;
}

void write_env_file(const std::string& path, std::string_view utf8_text,
                    const std::vector<std::string_view>& keys, std::optional<mode_t> exact_mode,
                    const std::vector<DefaultEntry>& defaults) {
    std::optional<ExistingFile> old = read_existing_file(path);
    if (!old) {
        write_text_file(path, merged_env_text(utf8_text, "", keys, defaults), exact_mode);
        return;
    }
    // Only the program's own values go through the locale's encoding: the old lines are kept as
    // the bytes they were.
    const std::string text =
        merged_env_text(encode_for_system(utf8_text), old->bytes, keys, defaults);
    const mode_t mode = exact_mode.value_or(old->mode);
    if (text == old->bytes && mode == old->mode) return;
    // The backup comes first, so a failure here leaves the file itself untouched. A change of mode
    // alone skips it, which keeps the earlier backup from being overwritten with the current text.
    if (text != old->bytes) replace_file(path + ".previous", old->bytes, old->mode, true);
    replace_file(path, text, mode, true);
}

DeploymentSettings read_deployment(const std::string& folder) {
    DeploymentSettings deployment;
    for (auto [path, settings] : {std::pair{"server/.env", &deployment.server},
                                  std::pair{"admin-portal/.env", &deployment.portal}}) {
        // The try is inside the loop so that one refused file does not keep the other from being
        // read. An absent file appears in neither list and leaves its settings at their defaults.
        try {
            if (std::optional<ExistingFile> file = read_existing_file(in_folder(folder, path))) {
                *settings = read_env_settings(file->bytes);
                deployment.files_read.emplace_back(path);
            }
        } catch (const FileError& refusal) {
            deployment.refusals.emplace_back(refusal.what());
        }
    }
    return deployment;
}

}  // namespace server_setup::deployment
