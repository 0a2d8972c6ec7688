#include "provision/server_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

namespace server_setup::provision {
namespace {

using nlohmann::json;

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
        read.state = health.empty() ? "running" : health;
        read.up = true;
        read.fine = health.empty() || health == "healthy";
    } else if (state == "exited") {
        auto code = container.find("ExitCode");
        if (code != container.end() && code->is_number_integer()) {
            read.state += " (" + std::to_string(code->get<long long>()) + ")";
        }
    } else {
        read.up = state == "restarting" || state == "paused";
    }
    return read;
}

void add_containers(const json& value, ServerState& state) {
    if (value.is_array()) {
        for (const json& container : value) add_containers(container, state);
    } else if (std::optional<ServiceState> read = service_state(value)) {
        state.push_back(std::move(*read));
    }
}

}  // namespace

ServerState read_server_state(std::string_view ps_output) {
    ServerState state;
    if (json whole = json::parse(ps_output, nullptr, false); !whole.is_discarded()) {
        add_containers(whole, state);
    } else {
        // Lines, each a value: an object a container, or an array of them. Compose's warnings
        // (an unset variable, an obsolete key) share the pipe and do not parse.
        for (size_t start = 0; start < ps_output.size();) {
            size_t end = std::min(ps_output.find('\n', start), ps_output.size());
            json value = json::parse(ps_output.substr(start, end - start), nullptr, false);
            if (!value.is_discarded()) add_containers(value, state);
            start = end + 1;
        }
    }
    std::stable_sort(state.begin(), state.end(), [](const ServiceState& a, const ServiceState& b) {
        return a.service < b.service;
    });
    state.erase(std::unique(state.begin(), state.end()), state.end());
    return state;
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

bool any_up(const ServerState& state) {
    return std::any_of(state.begin(), state.end(), [](const ServiceState& s) { return s.up; });
}

}  // namespace server_setup::provision
