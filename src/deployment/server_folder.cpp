/*
 * Checks on disk for .env first, then for any one compose file.
 */
#include "deployment/server_folder.hpp"

#include <sys/stat.h>

namespace server_setup::deployment {
namespace {

bool is_file(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts; a failed stat reads as no
    // file.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool holds_deployment(const std::string& server_dir) {
    if (!is_file(server_dir + "/.env")) return false;
    for (const char* name :
         {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"}) {
        if (is_file(server_dir + "/" + name)) return true;
    }
    return false;
}

}  // namespace server_setup::deployment
