#include "provision/event_watch.hpp"

#include <csignal>
#include <nlohmann/json.hpp>

#include "provision/provision.hpp"

namespace server_setup::provision {

using process::ChildProcess;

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

// TERM now, KILL after the grace: a compose plugin that has not yet set up its handlers may
// never act on the TERM.
void EventWatch::stop() {
    restart_timer_.reset();
    output_watch_.reset();
    exit_watch_.reset();
    if (!child_) return;
    child_->signal_group(SIGTERM);
    Retiring& retiring = retiring_.emplace_back(Retiring{std::move(*child_), nullptr, nullptr});
    child_.reset();
    auto forget = [this, at = std::prev(retiring_.end())] { retiring_.erase(at); };
    retiring.exited = loop_.when_readable(retiring.child.exit_descriptor(), [&retiring, forget] {
        if (!retiring.child.reap()) return;
        retiring.child.signal_group(SIGKILL);  // what the client left of its group
        forget();
    });
    // Dropped unreaped, the child's group gets KILL.
    retiring.kill_timer = loop_.after(grace, forget);
}

void EventWatch::end() {
    stop();
    loop_.run_until([this] { return retiring_.empty(); });
}

void EventWatch::start() {
    line_.clear();
    try {
        child_.emplace(ChildProcess::start(compose_in(folder_, {"events", "--json"})));
    } catch (const process::StartError&) {
        restart_later();
        return;
    }
    output_watch_ = loop_.when_readable(child_->output_descriptor(), [this] { take_output(); });
    exit_watch_ = loop_.when_readable(child_->exit_descriptor(), [this] { ended(); });
}

void EventWatch::take_output() {
    std::optional<std::string_view> bytes = child_->read_output();
    if (!bytes) {
        output_watch_.reset();
        return;
    }
    bool changed = false;
    for (size_t end; !bytes->empty(); bytes->remove_prefix(end + 1)) {
        end = bytes->find('\n');
        if (end == std::string_view::npos) {
            // An event is a line of a few hundred bytes; a longer one is none of them.
            if (line_.size() + bytes->size() <= 64 * 1024) line_.append(*bytes);
            break;
        }
        line_.append(bytes->substr(0, end));
        changed = changed || is_state_change(line_);
        line_.clear();
    }
    if (changed) changed_();
}

void EventWatch::ended() {
    if (!child_->reap()) return;
    output_watch_.reset();
    exit_watch_.reset();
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
