#include "provision/log_follow.hpp"

#include <algorithm>
#include <csignal>

#include "provision/provision.hpp"

namespace server_setup::provision {
namespace {

// A listing longer than this is not compose's: the rest is not kept.
constexpr std::size_t most_listed = 1 << 20;

std::string ending(const process::ProcessOutcome& outcome) {
    if (outcome.succeeded()) return "(the log ended)\n";
    if (outcome.was_signalled())
        return "(the log ended: signal " + std::to_string(outcome.signal()) + ")\n";
    return "(the log ended: exit status " + std::to_string(outcome.exit_status()) + ")\n";
}

}  // namespace

process::Command log_command(const std::string& folder, const std::string& service) {
    std::vector<std::string> words{"logs", "--follow",     "--tail",
                                   "500",  "--timestamps", "--no-color"};
    if (!service.empty()) words.insert(words.end(), {"--", service});
    return compose_in(folder, std::move(words));
}

std::vector<std::string> service_names(std::string_view listed) {
    std::vector<std::string> names;
    for (size_t start = 0; start < listed.size();) {
        size_t end = std::min(listed.find('\n', start), listed.size());
        std::string name(listed.substr(start, end - start));
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        start = end + 1;
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

LogFollow::LogFollow(process::EventLoop& loop, std::function<void(std::string_view)> output)
    : loop_(loop), output_(std::move(output)) {}

LogFollow::~LogFollow() {
    end();
}

void LogFollow::follow(const std::string& folder, const std::string& service) {
    if (follow_) retiring_.retire(std::move(follow_));
    line_open_ = false;
    const process::Command command = log_command(folder, service);
    try {
        follow_ = std::make_unique<process::WatchedChild>(
            loop_, command,
            [this](std::string_view bytes) {
                if (!bytes.empty()) line_open_ = bytes.back() != '\n';
                output_(bytes);
            },
            [this](const process::ProcessOutcome& outcome) { ended(outcome); });
    } catch (const process::StartError& failure) {
        output_(start_failure(command, failure) + "\n(the log ended)\n");
    }
}

void LogFollow::ended(const process::ProcessOutcome& outcome) {
    follow_->signal_group(SIGKILL);  // what the client left of its group
    follow_.reset();
    output_((line_open_ ? "\n" : "") + ending(outcome));
    line_open_ = false;
}

void LogFollow::list_services(const std::string& folder,
                              std::function<void(const std::vector<std::string>&)> listed) {
    if (listing_) retiring_.retire(std::move(listing_));
    listed_.clear();
    try {
        listing_ = std::make_unique<process::WatchedChild>(
            loop_, compose_in(folder, {"config", "--services"}),
            [this](std::string_view bytes) {
                listed_.append(
                    bytes.substr(0, most_listed - std::min(most_listed, listed_.size())));
            },
            [this, listed](const process::ProcessOutcome& outcome) {
                // Dropping the child drops this function too: what it needs is taken first.
                const auto tell = listed;
                const std::vector<std::string> names =
                    outcome.succeeded() ? service_names(listed_) : std::vector<std::string>{};
                listing_->signal_group(SIGKILL);
                listing_.reset();
                tell(names);
            });
    } catch (const process::StartError&) {
        listed({});
    }
}

void LogFollow::stop() {
    if (follow_) retiring_.retire(std::move(follow_));
    if (listing_) retiring_.retire(std::move(listing_));
}

void LogFollow::end() {
    stop();
    retiring_.wait();
}

}  // namespace server_setup::provision
