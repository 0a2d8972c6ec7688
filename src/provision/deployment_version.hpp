// The version of a deployment that an update notes before it changes anything, and puts back
// when the new one does not come up: each clone's commit and the id of each image that the
// compose file names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/command_runner.hpp"

namespace server_setup::provision {

struct CloneCommit {
    std::string folder;  // the clone's path
    std::string shown;   // its name in the pane: "server/"
    std::string commit;
    bool operator==(const CloneCommit&) const = default;
};

struct ImageId {
    std::string name;               // as the compose file names it
    std::optional<std::string> id;  // nullopt: not in the engine
    bool operator==(const ImageId&) const = default;
};

struct DeploymentVersion {
    std::vector<CloneCommit> clones;
    std::vector<ImageId> images;
};

// Runs a command to its end with its output kept, not shown: whether it succeeded (false too
// when it could not be started), and what it said.
struct QuietOutcome {
    bool succeeded;
    std::string output;
};
using QuietRun = std::function<QuietOutcome(const process::Command&)>;

// `docker compose config --images` in the folder's server/: the images its compose file names.
process::Command compose_images(const std::string& folder);
// Its output read: each name once, in its order.
std::vector<std::string> image_names(std::string_view listed);

// Each image with the id the engine has for it now.
std::vector<ImageId> note_image_ids(const std::vector<std::string>& names, const QuietRun& run);
// Each image with the id of the image that the deployment's running containers (`containers`,
// their ids) were created from, as `docker inspect` tells: a tag may have moved since (another
// folder's pull, a terminal's). Where containers of one name ran several ids, the one most of
// them ran, said in `say`; a name that no container ran has the id the engine has for it now.
std::vector<ImageId> note_images_ran(const std::vector<std::string>& names,
                                     const std::vector<std::string>& containers,
                                     const QuietRun& run,
                                     const std::function<void(std::string_view line)>& say);
// The question note_image_ids asks first, and what it makes of the answer: where the engine
// lacks an image, each is asked again on its own.
process::Command image_ids_question(const std::vector<std::string>& names);
std::vector<ImageId> read_image_ids(const std::vector<std::string>& names,
                                    const QuietOutcome& answer, const QuietRun& run);

// Whether any image has another id in `now` than in `before`, or is in one of them only.
bool images_changed(const std::vector<ImageId>& before, const std::vector<ImageId>& now);

// Puts each clone that moved back at its commit (`git reset --keep`) and tags each image name
// onto the id it had; a name that was not in the engine is left as it is. What moved back and
// what cannot be put back is said in `say`, and the rest goes on. True when all of it is back.
bool put_back(const DeploymentVersion& noted, const QuietRun& run,
              const std::function<void(std::string_view line)>& say);

}  // namespace server_setup::provision
