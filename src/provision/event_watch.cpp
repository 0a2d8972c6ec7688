#include "provision/event_watch.hpp"

#include <csignal>
#include <nlohmann/json.hpp>

#include "provision/provision.hpp"

namespace server_setup::provision {

bool is_state_change(std::string_view event_line) {
    using nlohmann::json;
    const json event = json::parse(event_line, nullptr, false);
    if (!event.is_object()) return false;
    auto type = event.find("type");
    if (type != event.end() && *type != "container") return false;
    auto action = event.find("action");
    if (action == event.end() || !action->is_string()) return false;
    const std::string& name = action->get_ref<const std::string&>();
    for (const char* change :
         {"create", "start", "restart", "die", "kill", "stop", "pause", "unpause", "destroy"}) {
        if (name == change) return true;
    }
    return name.starts_with("health_status");
}

EventWatch::EventWatch(process::EventLoop& loop, std::function<void()> changed)
    : loop_(loop), changed_(std::move(changed)) {}

EventWatch::~EventWatch() {
    end();
}

void EventWatch::watch(const std::string& folder) {
    stop();
    folder_ = folder;
    start();
}

void EventWatch::stop() {
    restart_timer_.reset();
    if (child_) retiring_.retire(std::move(child_));
}

void EventWatch::end() {
    stop();
    retiring_.wait();
}

void EventWatch::start() {
    line_.clear();
    try {
        child_ = std::make_unique<process::WatchedChild>(
            loop_, compose_in(folder_, {"events", "--json"}),
            [this](std::string_view bytes) { take_output(bytes); },
            [this](const process::ProcessOutcome&) { ended(); });
    } catch (const process::StartError&) {
        restart_later();
    }
}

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
        changed = changed || is_state_change(line_);
        line_.clear();
    }
    if (changed) changed_();
}

void EventWatch::ended() {
    child_->signal_group(SIGKILL);  // what the client left of its group
    child_.reset();
    restart_later();
}

void EventWatch::restart_later() {
    restart_timer_ = loop_.after(restart_delay, [this] {
        restart_timer_.reset();
        start();
        changed_();
    });
}

}  // namespace server_setup::provision
