#include "provision/deployment_version.hpp"

#include <algorithm>

#include "deployment/clone_update.hpp"
#include "provision/provision.hpp"

namespace server_setup::provision {
namespace {

using process::Command;

std::string without_line_breaks_at_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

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

std::optional<std::string> image_id(const std::string& name, const QuietRun& run) {
    // After "--": a name is never an option.
    QuietOutcome inspected =
        run({{"docker", "image", "inspect", "--format", "{{.Id}}", "--", name}});
    if (!inspected.succeeded) return std::nullopt;
    return without_line_breaks_at_end(inspected.output);
}

const ImageId* find(const std::vector<ImageId>& images, const std::string& name) {
    for (const ImageId& image : images) {
        if (image.name == name) return &image;
    }
    return nullptr;
}

}  // namespace

Command compose_images(const std::string& folder) {
    return compose_in(folder, {"config", "--images"});
}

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
    const bool each_answered = answer.succeeded && ids.size() == names.size();
    std::vector<ImageId> images;
    for (size_t i = 0; i < names.size(); ++i) {
        images.push_back(
            {names[i], each_answered ? std::optional(ids[i]) : image_id(names[i], run)});
    }
    return images;
}

std::vector<ImageId> note_image_ids(const std::vector<std::string>& names, const QuietRun& run) {
    if (names.empty()) return {};
    return read_image_ids(names, run(image_ids_question(names)), run);
}

bool images_changed(const std::vector<ImageId>& before, const std::vector<ImageId>& now) {
    if (before.size() != now.size()) return true;
    for (const ImageId& image : before) {
        const ImageId* after = find(now, image.name);
        if (!after || after->id != image.id) return true;
    }
    return false;
}

bool put_back(const DeploymentVersion& noted, const QuietRun& run,
              const std::function<void(std::string_view line)>& say) {
    bool complete = true;
    for (const CloneCommit& clone : noted.clones) {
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
