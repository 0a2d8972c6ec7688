/*
 * Runs an events command as a child process, cuts its output into lines and calls back when a line
 * matters to the caller. Output goes from take_output through the wanted_ test to changed_, while
 * an exit or a failed start leads through restart_later back to start. A watch is thus either a
 * running child or a waiting timer, and stop lets go of both. The free functions build the
 * engine's command and judge single event lines.
 */
#include "provision/event_watch.hpp"

#include <csignal>
#include <nlohmann/json.hpp>

#include "provision/provision.hpp"

namespace server_setup::provision {

namespace {

// Both the engine's filters and is_state_change read this list, so the two agree. health_status is
// apart from it because its action carries the health as well, as in "health_status: unhealthy".
constexpr const char* state_changes[] = {"create", "start", "restart", "die",    "kill",
                                         "stop",   "pause", "unpause", "destroy"};

// A container's event's action, in compose's keys or the engine's; "" for another event.
std::string container_action(std::string_view event_line) {
    using nlohmann::json;
    // Parsing without exceptions turns a broken line into a discarded value, which is no object
    // and so counts as no event.
    const json event = json::parse(event_line, nullptr, false);
    if (!event.is_object()) return "";
    auto type = event.contains("type") ? event.find("type") : event.find("Type");
    // An event that names no type at all is still taken as a container's.
    if (type != event.end() && *type != "container") return "";
    auto action = event.contains("action") ? event.find("action") : event.find("Action");
    if (action == event.end() || !action->is_string()) return "";
    return action->get<std::string>();
}

}  // namespace

bool is_container_start(std::string_view event_line) {
    return container_action(event_line) == "start";
}

bool is_state_change(std::string_view event_line) {
    const std::string name = container_action(event_line);
    if (name.empty()) return false;
    for (const char* change : state_changes) {
        if (name == change) return true;
    }
    return name.starts_with("health_status");
}

// The engine takes filters of one key as alternatives and those of different keys together: a
// container, of this project, with any of these events.
process::Command project_events(const std::string& project) {
    process::Command events{{"docker", "events", "--format", "{{json .}}", "--filter",
                             "type=container", "--filter",
                             "label=com.docker.compose.project=" + project}};
    // The engine sends a health_status only when the health changes.
    for (const char* change : state_changes) {
        events.args.insert(events.args.end(), {"--filter", std::string("event=") + change});
    }
    events.args.insert(events.args.end(), {"--filter", "event=health_status"});
    return events;
}

// Reads the engine's capitalised keys alone, so a line of compose's own events gives nothing.
std::optional<ServiceTrouble> trouble_in(std::string_view engine_event_line) {
    using nlohmann::json;
    const json event = json::parse(engine_event_line, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    const json& action = event.value("Action", json());
    const json& attributes = event.value("Actor", json::object()).value("Attributes", json());
    if (!action.is_string() || !attributes.is_object()) return std::nullopt;
    const json& service = attributes.value("com.docker.compose.service", json());
    if (!service.is_string()) return std::nullopt;
    if (action == "health_status: unhealthy") return ServiceTrouble{service, "turned unhealthy"};
    if (action != "die") return std::nullopt;
    // The engine gives the exit code as a string: "5" becomes "exited (5)", and without one the
    // text is just "exited".
    const json& code = attributes.value("exitCode", json());
    return ServiceTrouble{service,
                          code.is_string() ? "exited (" + code.get<std::string>() + ")" : "exited"};
}

EventWatch::EventWatch(process::EventLoop& loop, std::function<void()> changed, Wanted wanted)
    : loop_(loop), changed_(std::move(changed)), wanted_(wanted) {}

EventWatch::~EventWatch() {
    end();
}

// Letting the old watch go first also drops a waiting restart, which would otherwise start a
// second child beside the new one.
void EventWatch::watch(const std::string& folder, const std::string& project) {
    stop();
    folder_ = folder;
    project_ = project;
    start();
}

void EventWatch::stop() {
    restart_timer_.reset();
    if (child_) retiring_.retire(std::move(child_));
}

// Blocks until the retired children are gone, so that none outlives this object when the
// destructor calls it.
void EventWatch::end() {
    stop();
    retiring_.wait();
}

void EventWatch::start() {
    // What an earlier child left of a cut line would otherwise be joined to the first event of
    // this one.
    line_.clear();
    try {
        child_ = std::make_unique<process::WatchedChild>(
            loop_,
            project_.empty() ? compose_in(folder_, {"events", "--json"}) : project_events(project_),
            [this](std::string_view bytes) { take_output(bytes); },
            [this](const process::ProcessOutcome&) { ended(); });
    } catch (const process::StartError&) {
        restart_later();
    }
}

// Reads end anywhere in a line: the part after the last line break waits in line_ for the next
// read. However many wanted events one read holds, changed_ is called once, after the loop.
void EventWatch::take_output(std::string_view bytes) {
    bool changed = false;
    for (size_t end; !bytes.empty(); bytes.remove_prefix(end + 1)) {
        end = bytes.find('\n');
        if (end == std::string_view::npos) {
            // An event is a line of a few hundred bytes; a longer one is none of them.
            if (line_.size() + bytes.size() <= 64 * 1024) line_.append(bytes);
            break;
        }
        line_.append(bytes.substr(0, end));
        // Once one line is wanted the others are no longer tested, but they are still consumed.
        changed = changed || wanted_(line_);
        line_.clear();
    }
    if (changed) changed_();
}

void EventWatch::ended() {
    // The group is signalled while child_ still exists, as the reset drops the handle to it.
    child_->signal_group(SIGKILL);  // what the client left of its group
    child_.reset();
    restart_later();
}

// The new watch starts before changed_ is called, so that what happens while the caller looks
// again is already being followed. A start that fails again sets the next timer.
void EventWatch::restart_later() {
    restart_timer_ = loop_.after(restart_delay, [this] {
        restart_timer_.reset();
        start();
        changed_();
    });
}

}  // namespace server_setup::provision
