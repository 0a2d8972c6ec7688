/*
 * Finds which settings a .env line sets, merges newly written settings with the lines a person
 * added, and reads a deployment's two files back. write_env_file reads the old file first, merges
 * its text through merged_env_text and replaces it only where text or mode differ. read_deployment
 * goes the other way and gathers refusals instead of stopping at one.
 */
#include "provision/env_file.hpp"

#include <algorithm>
#include <filesystem>

#include "provision/env_reader.hpp"
#include "provision/text_file.hpp"

namespace server_setup::provision {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

bool is_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

}  // namespace

// The path stays relative when the folder is empty or the current one. Where the comparison fails,
// as for a folder that does not exist, equivalent gives false and the folder is put in front.
std::string in_folder(const std::string& folder, const std::string& relative) {
    std::error_code failure;
    if (folder.empty() || std::filesystem::equivalent(folder, ".", failure)) return relative;
    return relative == "." ? folder : folder + "/" + relative;
}

std::optional<std::string_view> key_set_by(std::string_view line) {
    line = skip_blanks(line);
    constexpr std::string_view export_word = "export";
    if (line.starts_with(export_word) && line.size() > export_word.size() &&
        is_blank(line[export_word.size()])) {
        // "export A=1" sets A, but "export =1" sets a key named export: the rest holds no key
        // there, so the whole line is read below.
        std::string_view rest = skip_blanks(line.substr(export_word.size()));
        if (std::optional<std::string_view> key = key_set_by(rest)) return key;
    }
    std::size_t end = 0;
    while (end < line.size() && is_key_character(line[end])) ++end;
    if (end == 0 || skip_blanks(line.substr(end)).substr(0, 1) != "=") return std::nullopt;
    return line.substr(0, end);
}

// Old lines that set one of `keys` are dropped, and the others follow program_text, which must end
// in a line break or the first of them would join its last line.
std::string merged_env_text(std::string_view program_text, std::string_view old_text,
                            const std::vector<std::string_view>& keys) {
    std::string merged(program_text);
    while (!old_text.empty()) {
        // Without a last line break, find gives npos and the minimum takes what is left: "B=2"
        // gives 2 + 1 = 3 bytes.
        std::size_t end = std::min(old_text.find('\n'), old_text.size() - 1) + 1;
        std::string_view line = old_text.substr(0, end);
        old_text.remove_prefix(end);
        std::optional<std::string_view> key = key_set_by(line);
        if (!key || std::find(keys.begin(), keys.end(), *key) == keys.end()) merged += line;
    }
    return merged;
}

void write_env_file(const std::string& path, std::string_view utf8_text,
                    const std::vector<std::string_view>& keys, std::optional<mode_t> exact_mode) {
    std::optional<ExistingFile> old = read_existing_file(path);
    if (!old) {
        write_text_file(path, utf8_text, exact_mode);
        return;
    }
    // The old lines are in the locale's encoding, which is UTF-8 wherever they hold more than
    // ASCII that any reader reads as typed.
    const std::string text = encode_for_system(merged_env_text(utf8_text, old->bytes, keys));
    const mode_t mode = exact_mode.value_or(old->mode);
    if (text == old->bytes && mode == old->mode) return;
    // The old bytes are kept before the new ones go in; a change of mode alone leaves the earlier
    // .previous as it is.
    if (text != old->bytes) replace_file(path + ".previous", old->bytes, old->mode, true);
    replace_file(path, text, mode, true);
}

DeploymentSettings read_deployment(const std::string& folder) {
    DeploymentSettings deployment;
    // A file that is not there is in neither files_read nor refusals, and its settings stay empty.
    for (auto [path, settings] : {std::pair{"server/.env", &deployment.server},
                                  std::pair{"admin-portal/.env", &deployment.portal}}) {
        try {
            if (std::optional<ExistingFile> file = read_existing_file(in_folder(folder, path))) {
                *settings = read_env_text(file->bytes);
                deployment.files_read.emplace_back(path);
            }
        } catch (const FileError& refusal) {
            deployment.refusals.emplace_back(refusal.what());
        }
    }
    return deployment;
}

}  // namespace server_setup::provision
