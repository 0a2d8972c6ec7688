#include "provision/log_follow.hpp"

#include <algorithm>
#include <csignal>

#include "provision/provision.hpp"
#include "provision/server_state.hpp"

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

process::Command log_command(const std::string& folder, const std::string& service,
                             const std::string& since) {
    std::vector<std::string> words{"logs", "--follow"};
    if (since.empty()) {
        words.insert(words.end(), {"--tail", "500"});
    } else {
        words.insert(words.end(), {"--since", since});
    }
    words.insert(words.end(), {"--timestamps", "--no-color"});
    if (!service.empty()) words.insert(words.end(), {"--", service});
    return compose_in(folder, std::move(words));
}

std::optional<LogLine> read_log_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t bar = line.find(" | ");
    std::string_view name = bar == std::string_view::npos ? "" : line.substr(0, bar);
    while (name.ends_with(' ')) name.remove_suffix(1);
    const std::string_view rest = bar == std::string_view::npos ? line : line.substr(bar + 3);
    const std::string_view time = rest.substr(0, rest.find(' '));
    // RFC 3339, as the engine stamps each line: 2026-12-18T14:05:09.123456789Z
    if (time.size() < 20 || time[4] != '-' || time[7] != '-' || time[10] != 'T') {
        return std::nullopt;
    }
    return LogLine{std::string(time), std::string(name) + " | " + std::string(rest)};
}

void ShownLog::follow_again() {
    pending_.clear();
    repeated_time_ = last_time_;
    repeated_keys_ = at_last_time_;
}

bool ShownLog::repeated(const std::optional<LogLine>& line) const {
    return line && !repeated_time_.empty() && line->time == repeated_time_ &&
           std::find(repeated_keys_.begin(), repeated_keys_.end(), line->key) !=
               repeated_keys_.end();
}

std::string ShownLog::take(std::string_view bytes) {
    // A line longer than this is shown as it comes, and no repeat of another.
    constexpr std::size_t longest_line = 64 * 1024;
    const bool filtering = !repeated_time_.empty();
    std::string shown;
    if (!filtering) shown.assign(bytes);
    pending_.append(bytes);
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::optional<LogLine> line =
            read_log_line(std::string_view(pending_).substr(start, end - start));
        if (filtering) {
            if (repeated(line)) continue;
            shown.append(pending_, start, end + 1 - start);
        }
        note(line);
    }
    pending_.erase(0, start);
    if (pending_.size() > longest_line) {
        if (filtering) shown += pending_;
        pending_.clear();
    }
    return shown;
}

namespace {

// A timestamp that sorts as its time does: the engine leaves the zeros at the end of the
// nanoseconds out ("…09.5Z" is "…09.500000000Z").
std::string sortable(const std::string& time) {
    const size_t dot = time.find('.', 17);
    const size_t digits_end = dot == std::string::npos
                                  ? time.find_first_not_of("0123456789:-T", 11)
                                  : time.find_first_not_of("0123456789", dot + 1);
    const size_t end = digits_end == std::string::npos ? time.size() : digits_end;
    std::string whole = time.substr(0, dot == std::string::npos ? end : dot);
    std::string fraction = dot == std::string::npos ? "" : time.substr(dot + 1, end - dot - 1);
    fraction.resize(9, '0');
    return whole + "." + fraction + time.substr(end);
}

}  // namespace

// The latest time shown, whatever the order of the services' lines, and its lines: a follow
// from that time gives again those alone.
void ShownLog::note(const std::optional<LogLine>& line) {
    if (!line) return;
    if (line->time != last_time_) {
        if (!last_time_.empty() && sortable(line->time) < sortable(last_time_)) return;
        last_time_ = line->time;
        at_last_time_.clear();
    }
    // Lines of one time are a few; a flood of them is no repeat worth keeping.
    if (at_last_time_.size() < 1000) at_last_time_.push_back(line->key);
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
    folder_ = folder;
    service_ = service;
    shown_.clear();
    line_open_ = false;
    start(log_command(folder, service));
}

void LogFollow::follow_again() {
    if (folder_.empty()) return;
    shown_.follow_again();
    start(log_command(folder_, service_, shown_.last_time()));
}

void LogFollow::start(const process::Command& command) {
    if (follow_) retiring_.retire(std::move(follow_));
    if (running_check_) retiring_.retire(std::move(running_check_));
    showed_output_ = false;
    try {
        follow_ = std::make_unique<process::WatchedChild>(
            loop_, command,
            [this](std::string_view bytes) {
                const std::string shown = shown_.take(bytes);
                if (shown.empty()) return;
                line_open_ = shown.back() != '\n';
                showed_output_ = true;
                output_(shown);
            },
            [this](const process::ProcessOutcome& outcome) { ended(outcome); });
    } catch (const process::StartError& failure) {
        output_(start_failure(command, failure) + "\n(the log ended)\n");
    }
}

// compose's follow ends once the containers it follows are gone, also when a recreate put new
// ones in their place: while one runs, the log goes on from its last line.
void LogFollow::ended(const process::ProcessOutcome& outcome) {
    follow_->signal_group(SIGKILL);  // what the client left of its group
    follow_.reset();
    if (!showed_output_) {
        say_ended(outcome);  // started again in vain: no loop of follows
        return;
    }
    running_listed_.clear();
    try {
        running_check_ = std::make_unique<process::WatchedChild>(
            loop_, compose_in(folder_, {"ps", "--format", "json"}),
            [this](std::string_view bytes) {
                running_listed_.append(
                    bytes.substr(0, most_listed - std::min(most_listed, running_listed_.size())));
            },
            [this, outcome](const process::ProcessOutcome& listed) {
                // Dropping the child drops this function too: what it needs is taken first.
                LogFollow& follow = *this;
                const process::ProcessOutcome follow_ended = outcome;
                follow.running_check_->signal_group(SIGKILL);
                follow.running_check_.reset();
                if (listed.succeeded() &&
                    !read_project_state(follow.running_listed_, server_dir_names(follow.folder_))
                         .running_ids.empty()) {
                    follow.follow_again();
                } else {
                    follow.say_ended(follow_ended);
                }
            });
    } catch (const process::StartError&) {
        say_ended(outcome);
    }
}

void LogFollow::say_ended(const process::ProcessOutcome& outcome) {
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
    if (running_check_) retiring_.retire(std::move(running_check_));
    if (listing_) retiring_.retire(std::move(listing_));
}

void LogFollow::end() {
    stop();
    retiring_.wait();
}

}  // namespace server_setup::provision
