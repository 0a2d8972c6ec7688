/*
 * Turns the JSON that docker compose ps prints into the state of this folder's services, and notes
 * when another folder uses the same project name. read_project_state parses the output and gives
 * each value to Reading::add, which reads the container's state, finds its working folder in the
 * labels and files it under this folder or the others. Reading::done then sorts and thins out what
 * was gathered. The describe functions and any_up work on that finished result.
 */
#include "provision/server_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace server_setup::provision {
namespace {

using nlohmann::json;

// A missing field and one that is not a string both read as empty, so callers need one check and
// odd JSON does not throw.
std::string text_field(const json& container, const char* name) {
    auto field = container.find(name);
    return field != container.end() && field->is_string() ? field->get<std::string>() : "";
}

std::optional<ServiceState> service_state(const json& container) {
    if (!container.is_object()) return std::nullopt;
    std::string service = text_field(container, "Service");
    std::string state = text_field(container, "State");
    if (service.empty() || state.empty()) return std::nullopt;
    ServiceState read{.service = std::move(service), .state = state};
    if (state == "running") {
        const std::string health = text_field(container, "Health");
        // A health check's word replaces "running": a container whose health is "starting" gets
        // that as its state and counts as up, but not as fine.
        read.state = health.empty() ? "running" : health;
        read.up = true;
        read.fine = health.empty() || health == "healthy";
    } else if (state == "exited") {
        auto code = container.find("ExitCode");
        // The type check comes first because get would throw on a text value. With an ExitCode of
        // 1 the state reads "exited (1)"; without a usable code it stays "exited".
        if (code != container.end() && code->is_number_integer()) {
            read.state += " (" + std::to_string(code->get<long long>()) + ")";
        }
    } else {
        read.up = state == "restarting" || state == "paused";
    }
    return read;
}

constexpr std::string_view working_dir_label = "com.docker.compose.project.working_dir=";

// The folder a container's labels name as its project's working folder. `labels` is one
// comma-joined string, and a path may hold a comma itself, so each cut of the value at a comma
// is tried against this folder's names. Another folder's path is taken to end at "/server", the
// name a shared project comes from, else where a label that looks like one ("key=") begins.
struct WorkingDir {
    bool labelled = false;
    bool this_folder = false;
    std::string path = {};  // when another folder's
};

bool starts_with_label_key(std::string_view text) {
    // The key must be non-empty and run straight into "=": "maintainer=x" passes, while "b/server"
    // fails at its slash.
    const size_t key_end =
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    return key_end != 0 && key_end != std::string_view::npos && text[key_end] == '=';
}

WorkingDir working_dir(std::string_view labels, const std::vector<std::string>& this_server_dir) {
    size_t at = labels.find(working_dir_label);
    // A match counts only at the start or right after a comma; elsewhere it is the tail of a
    // longer key or part of another label's value.
    while (at != std::string_view::npos && at > 0 && labels[at - 1] != ',') {
        at = labels.find(working_dir_label, at + 1);
    }
    if (at == std::string_view::npos) return {};
    const std::string_view value = labels.substr(at + working_dir_label.size());
    std::vector<std::string_view> cuts;
    // For "/srv/a,b/server,x=1" the cuts are "/srv/a", "/srv/a,b/server" and the whole value,
    // shortest first.
    for (size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',', comma + 1)) {
        cuts.push_back(value.substr(0, comma));
    }
    cuts.push_back(value);
    // All cuts are tried against this folder's names before any guess is made. Otherwise a folder
    // of our own such as "/x/server,old/server" would be cut at "/x/server" and taken for
    // another's.
    for (std::string_view cut : cuts) {
        if (std::find(this_server_dir.begin(), this_server_dir.end(), cut) !=
            this_server_dir.end()) {
            return {.labelled = true, .this_folder = true};
        }
    }
    for (std::string_view cut : cuts) {
        if (cut.ends_with("/server")) return {.labelled = true, .path = std::string(cut)};
    }
    // The last cut is the whole value, which a label always follows.
    auto label_follows = [&](std::string_view cut) {
        // The size test also keeps substr from starting past the end, which would throw. As the
        // last cut passes it, find_if below finds a cut each time: "/data/app,b,x=1" gives
        // "/data/app,b", because "b,x=1" does not begin with a key.
        return cut.size() == value.size() || starts_with_label_key(value.substr(cut.size() + 1));
    };
    return {.labelled = true,
            .path = std::string(*std::find_if(cuts.begin(), cuts.end(), label_follows))};
}

// The deployment's folder, of which the working folder is the server/.
std::string deployment_of(std::string server_dir) {
    constexpr std::string_view server = "/server";
    // The size comparison leaves a bare "/server" as it is, since cutting it would give an empty
    // folder.
    if (server_dir.ends_with(server) && server_dir.size() > server.size()) {
        server_dir.resize(server_dir.size() - server.size());
    }
    return server_dir;
}

// Gathers containers one by one. It keeps a reference to the folder names, which must outlive it,
// and done moves the result out, so that call comes last.
class Reading {
  public:
    explicit Reading(const std::vector<std::string>& this_server_dir)
        : this_server_dir_(this_server_dir) {}

    void add(const json& value) {
        if (value.is_array()) {
            for (const json& container : value) add(container);
            return;
        }
        std::optional<ServiceState> read = service_state(value);
        if (!read) return;
        const WorkingDir folder = working_dir(text_field(value, "Labels"), this_server_dir_);
        // A container without the label counts as this folder's; only a label that names a
        // different folder puts it among the others.
        if (folder.labelled && !folder.this_folder) {
            others_.push_back({text_field(value, "Project"), deployment_of(folder.path)});
            return;
        }
        if (state_.project.empty()) state_.project = text_field(value, "Project");
        if (const std::string id = text_field(value, "ID");
            text_field(value, "State") == "running" && !id.empty()) {
            state_.running_ids.push_back(id);
        }
        state_.services.push_back(std::move(*read));
    }

    ProjectState done() {
        ServerState& services = state_.services;
        std::stable_sort(
            services.begin(), services.end(),
            [](const ServiceState& a, const ServiceState& b) { return a.service < b.service; });
        // The sort has put a service's containers side by side, and unique drops just the
        // neighbours that compare equal. Containers of one service in different states remain, so
        // a name can occur more than once.
        services.erase(std::unique(services.begin(), services.end()), services.end());
        // Sorted so that the folder reported, the first by name, does not depend on the order in
        // which ps lists containers.
        std::sort(others_.begin(), others_.end(),
                  [](const auto& a, const auto& b) { return a.other_folder < b.other_folder; });
        if (!others_.empty()) state_.shared = others_.front();
        return std::move(state_);
    }

  private:
    const std::vector<std::string>& this_server_dir_;
    ProjectState state_;
    std::vector<SharedProject> others_;
};

}  // namespace

ProjectState read_project_state(std::string_view ps_output,
                                const std::vector<std::string>& this_server_dir) {
    Reading reading(this_server_dir);
    // With exceptions off, a failed parse gives a discarded value. One array or a single object
    // parses whole; several objects on lines of their own do not, and go to the loop below.
    if (json whole = json::parse(ps_output, nullptr, false); !whole.is_discarded()) {
        reading.add(whole);
    } else {
        // Lines, each a value: an object a container, or an array of them. Compose's warnings
        // (an unset variable, an obsolete key) share the pipe and do not parse.
        for (size_t start = 0; start < ps_output.size();) {
            // A last line without a newline ends at the output's size, and start then moves past
            // it and ends the loop.
            size_t end = std::min(ps_output.find('\n', start), ps_output.size());
            json value = json::parse(ps_output.substr(start, end - start), nullptr, false);
            if (!value.is_discarded()) reading.add(value);
            start = end + 1;
        }
    }
    return reading.done();
}

std::string describe(const ServerState& state) {
    if (state.empty()) return "Not running.";
    std::string text;
    for (const ServiceState& service : state) {
        if (!text.empty()) text += ", ";
        text += service.service + " " + service.state;
    }
    return text;
}

std::string describe(const ProjectState& state) {
    std::string text = describe(state.services);
    if (!state.shared) return text;
    // The full stop goes so that the sentence can continue: "Not running." becomes "Not running;
    // the project name ...".
    if (text.ends_with('.')) text.pop_back();
    return text + "; the project name \"" + state.shared->name + "\" is also used by " +
           state.shared->other_folder;
}

bool any_up(const ServerState& state) {
    return std::any_of(state.begin(), state.end(), [](const ServiceState& s) { return s.up; });
}

}  // namespace server_setup::provision
