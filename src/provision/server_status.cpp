#include "provision/server_status.hpp"

#include <cctype>
#include <filesystem>

#include "deployment/env_file.hpp"
#include "deployment/server_folder.hpp"
#include "provision/provision.hpp"

namespace server_setup::provision {
namespace {

using process::ProcessOutcome;
using process::StartError;

// A ps that prints more than this is not compose's: the rest is not kept.
constexpr std::size_t most_read_output = 4 << 20;

// Whatever ps says, an update needs both clones.
ServerReport with_portal(ServerReport report, const std::string& deployment_folder) {
    std::error_code failure;
    report.updatable =
        report.deployment &&
        std::filesystem::is_directory(
            deployment::in_folder(deployment_folder, repo_name(portal_url)), failure);
    return report;
}

// Docker's reason without the request that its HTTP client names in every failure (`Get
// "http://%2Fvar%2Frun%2Fdocker.sock/v1.47/containers/json": `), which is no use to read in the
// row.
std::string without_requests(std::string why) {
    for (size_t at; (at = why.find("\"http")) != std::string::npos;) {
        size_t end = why.find('"', at + 1);
        if (end == std::string::npos) break;
        end = why.compare(end + 1, 2, ": ") == 0 ? end + 3 : end + 1;
        // The method before it: "Get ", "Post ", "Head ".
        size_t start = at;
        if (start >= 2 && why[start - 1] == ' ') {
            size_t method = start - 1;
            while (method > 0 && std::isalpha(static_cast<unsigned char>(why[method - 1])))
                --method;
            if (method < start - 1) start = method;
        }
        why.erase(start, end - start);
    }
    return why;
}

ServerReport no_answer(const std::string& why) {
    return {.text = "Docker did not answer: " + without_requests(why), .deployment = true};
}

// What ps said when it failed: its first line, which compose makes its reason.
std::string first_line(std::string_view output) {
    size_t start = output.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return "";
    output.remove_prefix(start);
    return std::string(output.substr(0, output.find_first_of("\r\n")));
}

std::string describe(const ProcessOutcome& outcome) {
    if (outcome.was_signalled()) return "signal " + std::to_string(outcome.signal());
    return "exit status " + std::to_string(outcome.exit_status());
}

}  // namespace

ServerReport unread_report(const std::string& deployment_folder) {
    if (!deployment::holds_deployment(server_dir(deployment_folder))) {
        return {.text = "No deployment in this folder."};
    }
    return with_portal({.text = "Checking\u2026", .deployment = true}, deployment_folder);
}

ServerStatus::ServerStatus(process::EventLoop& loop,
                           std::function<void(const ServerReport&)> report)
    : loop_(loop), report_(std::move(report)) {}

ServerStatus::~ServerStatus() {
    end();
}

void ServerStatus::follow(const std::string& deployment_folder) {
    // Its answer would be the other folder's.
    drop_read();
    watch_.stop();
    folder_ = deployment_folder;
    ServerReport unread = unread_report(deployment_folder);
    deployment_ = unread.deployment;
    report_(unread);
    if (!deployment_) return;
    want_read();
    watch_.watch(folder_);
}

void ServerStatus::read_again() {
    const bool had_deployment = deployment_;
    deployment_ = deployment::holds_deployment(server_dir(folder_));
    if (!deployment_) {
        drop_read();
        watch_.stop();
        tell({.text = "No deployment in this folder."});
        return;
    }
    if (!had_deployment) tell({.text = "Checking\u2026", .deployment = true});
    want_read();
    if (!watch_.watching()) watch_.watch(folder_);
}

void ServerStatus::watch_again() {
    if (watch_.watching()) watch_.watch(folder_);
}

void ServerStatus::end() {
    drop_read();
    watch_.end();
}

// Dropping the read in progress ends its group; the spacing from its start still holds.
void ServerStatus::drop_read() {
    read_wanted_ = false;
    read_timer_.reset();
    read_.reset();
}

// Spaced from the last read's start; one asked for while a read runs runs once it has ended.
void ServerStatus::want_read() {
    read_wanted_ = true;
    if (read_ || read_timer_) return;
    const auto due = last_read_start_ + read_spacing;
    const auto now = std::chrono::steady_clock::now();
    if (due <= now) {
        start_read();
        return;
    }
    read_timer_ = loop_.after(std::chrono::ceil<std::chrono::milliseconds>(due - now), [this] {
        read_timer_.reset();
        start_read();
    });
}

void ServerStatus::start_read() {
    read_wanted_ = false;
    last_read_start_ = std::chrono::steady_clock::now();
    read_output_.clear();
    const process::Command ps = compose_in(folder_, {"ps", "--all", "--format", "json"});
    try {
        read_.emplace(
            loop_, ps, [this](std::string_view bytes) { keep_read_output(bytes); },
            [this](const ProcessOutcome& outcome) { read_ended(outcome); });
    } catch (const StartError& failure) {
        answer(no_answer(start_failure(ps, failure)));
    }
}

void ServerStatus::keep_read_output(std::string_view bytes) {
    read_output_.append(
        bytes.substr(0, most_read_output - std::min(most_read_output, read_output_.size())));
}

void ServerStatus::read_ended(const ProcessOutcome& outcome) {
    read_.reset();
    if (outcome.succeeded()) {
        ProjectState state = read_project_state(read_output_, server_dir_names(folder_));
        // Watched from now on by its project's events alone; what came while the watch changed
        // is read once more.
        if (watch_.watching() && !state.project.empty() && state.project != watch_.project()) {
            watch_.watch(folder_, state.project);
            read_wanted_ = true;
        }
        answer({.text = provision::describe(state),
                .deployment = true,
                .up = any_up(state.services),
                .read = true,
                .project = state.project,
                .shared = state.shared});
    } else {
        std::string why = first_line(read_output_);
        answer(no_answer(why.empty() ? describe(outcome) : why));
    }
}

void ServerStatus::answer(ServerReport report) {
    tell(std::move(report));
    if (read_wanted_) want_read();
}

void ServerStatus::tell(ServerReport report) {
    report_(with_portal(std::move(report), folder_));
}

}  // namespace server_setup::provision
