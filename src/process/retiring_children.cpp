#include "process/retiring_children.hpp"

#include <csignal>

namespace server_setup::process {

// TERM now, KILL after the grace: a compose plugin that has not yet set up its handlers may
// never act on the TERM.
void RetiringChildren::retire(std::unique_ptr<WatchedChild> child) {
    child->signal_group(SIGTERM);
    Retiring& retiring = retiring_.emplace_back(Retiring{std::move(child), nullptr});
    auto forget = [this, at = std::prev(retiring_.end())] { retiring_.erase(at); };
    retiring.child->let_go([&retiring, forget](const ProcessOutcome&) {
        retiring.child->signal_group(SIGKILL);  // what the client left of its group
        forget();
    });
    // Dropped unreaped, the child's group gets KILL.
    retiring.kill_timer = loop_.after(grace, forget);
}

void RetiringChildren::wait() {
    loop_.run_until([this] { return retiring_.empty(); });
}

}  // namespace server_setup::process
