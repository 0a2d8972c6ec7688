/*
 * Notes which image id stands behind each image name, compares two such notes, and puts a noted
 * version's clones and images back. Names come from compose's list; their ids come from the
 * containers that ran them where possible, otherwise from the engine's present tags. Commands run
 * through the function the caller passes in, and an id that cannot be had is carried as nullopt
 * instead of thrown. The result of put_back tells whether everything noted was restored.
 */
#include "provision/deployment_version.hpp"

#include <algorithm>
#include <map>

#include "deployment/clone_update.hpp"
#include "provision/provision.hpp"

namespace server_setup::provision {
namespace {

using process::Command;

std::string without_line_breaks_at_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Empty lines are dropped and a last line without a break still counts: "a\r\n\nb" gives "a" and
// "b". read_image_ids relies on this when it compares the number of lines with the number of
// names.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = without_line_breaks_at_end(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Asks for a single image; a failed question, as for a name the engine does not have, gives
// nullopt.
std::optional<std::string> image_id(const std::string& name, const QuietRun& run) {
    // After "--": a name is never an option.
    QuietOutcome inspected =
        run({{"docker", "image", "inspect", "--format", "{{.Id}}", "--", name}});
    if (!inspected.succeeded) return std::nullopt;
    return without_line_breaks_at_end(inspected.output);
}

std::optional<std::string> clone_head(const std::string& folder, const QuietRun& run) {
    QuietOutcome head = run(deployment::git_head(folder));
    if (!head.succeeded) return std::nullopt;
    return without_line_breaks_at_end(head.output);
}

// The pointer leads into `images` and holds only while that vector lives unchanged; null when the
// name is not there.
const ImageId* find(const std::vector<ImageId>& images, const std::string& name) {
    for (const ImageId& image : images) {
        if (image.name == name) return &image;
    }
    return nullptr;
}

// Image name -> how many of the containers ran each id, from lines "NAME ID".
using IdsRan = std::map<std::string, std::map<std::string, int>>;

// The outcome's success is deliberately not checked: each line is judged by its own form, so a
// partial answer still counts. With no containers nothing is asked, as docker would have nothing
// to inspect.
IdsRan ids_ran(const std::vector<std::string>& containers, const QuietRun& run) {
    IdsRan ran;
    if (containers.empty()) return ran;
    Command inspect{{"docker", "inspect", "--format", "{{.Config.Image}} {{.Image}}", "--"}};
    inspect.args.insert(inspect.args.end(), containers.begin(), containers.end());
    // A container gone since ps listed it fails the question, and the others are answered all
    // the same. An error's line has no image id at its end.
    for (const std::string& line : lines_of(run(inspect).output)) {
        // Splits at the last space, so "web:1 sha256:ab" adds one to the count of "sha256:ab"
        // under "web:1".
        const size_t space = line.rfind(' ');
        if (space == std::string::npos || space == 0 ||
            line.compare(space + 1, 7, "sha256:") != 0) {
            continue;
        }
        ++ran[line.substr(0, space)][line.substr(space + 1)];
    }
    return ran;
}

// `ids` must not be empty, which holds because ids_ran makes an entry only by counting a container
// into it. On a tie the id that sorts first wins, as max_element keeps the first of equals.
std::string most_ran(const std::string& name, const std::map<std::string, int>& ids,
                     const std::function<void(std::string_view line)>& say) {
    auto most = std::max_element(ids.begin(), ids.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (ids.size() > 1) {
        int containers = 0;
        for (const auto& [id, count] : ids) containers += count;
        say("The containers of " + name + " ran " + std::to_string(ids.size()) +
            " images; the one " + std::to_string(most->second) + " of the " +
            std::to_string(containers) + " ran, " + most->first + ", is noted.");
    }
    return most->first;
}

}  // namespace

Command compose_images(const std::string& folder) {
    return compose_in(folder, {"config", "--images"});
}

// Names keep the order of their first appearance, and a name that several services share is listed
// once.
std::vector<std::string> image_names(std::string_view listed) {
    std::vector<std::string> names;
    for (const std::string& name : lines_of(std::string(listed))) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

Command image_ids_question(const std::vector<std::string>& names) {
    // One question for all: one id a line, in their order, while the engine has each, as it
    // does once they ran. After "--": a name is never an option.
    Command all{{"docker", "image", "inspect", "--format", "{{.Id}}", "--"}};
    all.args.insert(all.args.end(), names.begin(), names.end());
    return all;
}

std::vector<ImageId> read_image_ids(const std::vector<std::string>& names,
                                    const QuietOutcome& answer, const QuietRun& run) {
    const std::vector<std::string> ids = lines_of(answer.output);
    // Ids are matched to names by position alone, so one missing answer would shift the rest. Two
    // ids for three names therefore count for nothing, and each name is asked on its own.
    const bool each_answered = answer.succeeded && ids.size() == names.size();
    std::vector<ImageId> images;
    for (size_t i = 0; i < names.size(); ++i) {
        images.push_back(
            {names[i], each_answered ? std::optional(ids[i]) : image_id(names[i], run)});
    }
    return images;
}

std::vector<ImageId> note_image_ids(const std::vector<std::string>& names, const QuietRun& run) {
    // Without names the command would have no image to inspect.
    if (names.empty()) return {};
    return read_image_ids(names, run(image_ids_question(names)), run);
}

std::vector<ImageId> note_images_ran(const std::vector<std::string>& names,
                                     const std::vector<std::string>& containers,
                                     const QuietRun& run,
                                     const std::function<void(std::string_view line)>& say) {
    // What the containers ran comes before what the tag says now, since a pull may have moved the
    // tag while the old containers kept running.
    const IdsRan ran = ids_ran(containers, run);
    std::vector<std::string> not_ran;
    for (const std::string& name : names) {
        if (!ran.contains(name)) not_ran.push_back(name);
    }
    const std::vector<ImageId> tagged = note_image_ids(not_ran, run);
    std::vector<ImageId> images;
    for (const std::string& name : names) {
        if (auto found = ran.find(name); found != ran.end()) {
            images.push_back({name, most_ran(name, found->second, say)});
        } else {
            // Never null: every name that is not in `ran` went into not_ran, and note_image_ids
            // returns an entry for each name it is given, with or without an id.
            images.push_back(*find(tagged, name));
        }
    }
    return images;
}

// Order does not matter, as images are matched by name. An image without an id both times counts
// as unchanged; one that gained or lost its id counts as changed.
bool images_changed(const std::vector<ImageId>& before, const std::vector<ImageId>& now) {
    if (before.size() != now.size()) return true;
    for (const ImageId& image : before) {
        const ImageId* after = find(now, image.name);
        if (!after || after->id != image.id) return true;
    }
    return false;
}

// A failure is reported through `say` and the rest is still tried, so one stuck clone does not
// keep the images from going back.
bool put_back(const DeploymentVersion& noted, const QuietRun& run,
              const std::function<void(std::string_view line)>& say) {
    bool complete = true;
    for (const CloneCommit& clone : noted.clones) {
        // A clone already at its commit is skipped. If its head cannot be read, nullopt equals no
        // commit, and the reset is tried anyway.
        if (clone_head(clone.folder, run) == clone.commit) continue;
        QuietOutcome reset = run(deployment::git_reset_keep(clone.folder, clone.commit));
        if (reset.succeeded) {
            say(clone.shown + " is back at " + clone.commit.substr(0, 7) + ".");
        } else {
            if (!reset.output.empty()) say(without_line_breaks_at_end(reset.output));
            say(clone.shown + " could not be put back at " + clone.commit + ".");
            complete = false;
        }
    }
    for (const ImageId& image : noted.images) {
        if (!image.id) continue;  // new with this version: nothing ran on it
        // Only the name moves, to an image the engine must still hold; nothing here restarts
        // containers.
        QuietOutcome tagged = run({{"docker", "image", "tag", "--", *image.id, image.name}});
        if (!tagged.succeeded) {
            // Most often the image is gone from the engine: pruned since the pull untagged it.
            if (!tagged.output.empty()) say(without_line_breaks_at_end(tagged.output));
            say(image.name + " could not be put back on " + *image.id +
                "; it stays as the pull left it.");
            complete = false;
        }
    }
    return complete;
}

}  // namespace server_setup::provision
