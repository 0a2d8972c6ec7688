// Rewrites a deployment's .env from the form's settings without losing what else it holds:
// the program's lines first, then every entry of the old file that sets none of the program's
// keys (a comment, another setting, a value over several lines), its bytes kept and in order. The
// old text stays beside it as NAME.previous when it changes, and the file is never left half
// written.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/env_reader.hpp"

namespace server_setup::deployment {

// Where `relative` lies in the deployment's folder (empty: the working directory): relative
// still when the folder is the working directory, so that messages name "server/.env" as they
// always have.
std::string in_folder(const std::string& folder, const std::string& relative);

// A line the program adds after its own when the old file sets no `key`; a file that sets it
// keeps that entry as it is, among its other lines.
struct DefaultEntry {
    std::string_view key;
    std::string line;  // "KEY=value\n"
};

// `program_text`, then each default whose key `old_text` does not set, then the entries of
// `old_text` that set none of `keys`, as the reader reads them: an entry of one of `keys` goes
// whole, whatever its form. A leading byte-order mark goes too, and every line of the result
// ends with LF.
std::string merged_env_text(std::string_view program_text, std::string_view old_text,
                            const std::vector<std::string_view>& keys,
                            const std::vector<DefaultEntry>& defaults = {});

// `utf8_text` (the program's lines, setting `keys`) and `defaults` as the whole of `path`, merged
// with what is there. A new file gets 0666 under the umask, an existing one keeps its mode; with
// `exact_mode`, the file has exactly that mode. Nothing is written when nothing would change.
// The old file is read under the writer's rules; a refusal throws as a failed write does.
void write_env_file(const std::string& path, std::string_view utf8_text,
                    const std::vector<std::string_view>& keys,
                    std::optional<mode_t> exact_mode = std::nullopt,
                    const std::vector<DefaultEntry>& defaults = {});

// What a deployment's folder holds: each file's settings, as the server's reader reads them,
// for the files that could be read under the writer's rules.
struct DeploymentSettings {
    EnvSettings server;  // server/.env
    EnvSettings portal;  // admin-portal/.env
    std::vector<std::string> files_read;
    std::vector<std::string> refusals;  // "<reason>: '<path>'", for each file refused
};

// Reads server/.env and admin-portal/.env in `folder` (empty: the working directory) where they
// are; never waits, whatever stands there.
DeploymentSettings read_deployment(const std::string& folder = "");

}  // namespace server_setup::deployment
