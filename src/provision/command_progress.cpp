/*
 * Reads progress out of what git and docker compose print, in pieces that may be cut anywhere. The
 * clone side keeps only the tail of the output and searches it on demand. The pull and up sides
 * join the pieces into lines, update a table of layers or containers from each, and turn the table
 * into a percentage. The highest percentage so far is kept in reported_, so later announcements
 * never make the result fall.
 */
#include "provision/command_progress.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace server_setup::provision {
namespace {

constexpr std::string_view blanks = " \t";

// Text of blanks only comes out empty: the prefix removal takes all of it, and npos + 1 then wraps
// to 0.
std::string_view trimmed(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(blanks), text.size()));
    return text.substr(0, text.find_last_not_of(blanks) + 1);
}

// Docker's layer ids as compose shows them: the first 12 hex digits of the digest.
bool is_layer_id(std::string_view word) {
    return word.size() == 12 && std::all_of(word.begin(), word.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

// "163.8kB", "15MB", "512B": decimal units, as docker prints them. nullopt for anything else.
std::optional<double> bytes_in(std::string_view size) {
    std::size_t unit = size.find_first_not_of("0123456789.");
    // Refuses a text with no number in front ("MB") and one with no unit behind ("15").
    if (unit == 0 || unit == std::string_view::npos) return std::nullopt;
    double number = 0;  // from_chars: a point is a point, whatever the locale says
    auto [end, failure] = std::from_chars(size.data(), size.data() + unit, number);
    // The number must reach up to the unit: "1.2.3MB" stops after "1.2" and is refused.
    if (failure != std::errc() || end != size.data() + unit) return std::nullopt;
    const struct {
        std::string_view name;
        double scale;
    } units[] = {{"B", 1}, {"kB", 1e3}, {"MB", 1e6}, {"GB", 1e9}, {"TB", 1e12}};
    for (const auto& u : units) {
        // The whole rest has to match, so "MB/s" is no unit here.
        if (size.substr(unit) == u.name) return number * u.scale;
    }
    return std::nullopt;
}

// The "done/size" at the end of a Downloading or Extracting line.
std::optional<std::pair<double, double>> done_of_size(std::string_view status) {
    // The counts are the last word: "Downloading 512B/2kB" gives 512 of 2000.
    std::size_t space = status.find_last_of(blanks);
    std::string_view counts = status.substr(space == std::string_view::npos ? 0 : space + 1);
    std::size_t slash = counts.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::optional<double> done = bytes_in(counts.substr(0, slash));
    std::optional<double> size = bytes_in(counts.substr(slash + 1));
    // Callers divide by the size, so 0 is refused; done is capped at the size to keep their share
    // at 1 or less.
    if (!done || !size || *size <= 0) return std::nullopt;
    return std::pair{std::min(*done, *size), *size};
}

}  // namespace

std::optional<int> last_receiving_percent(std::string_view text) {
    constexpr std::string_view label = "Receiving objects:";
    // Goes backwards from the last label, so a line cut before its "%" falls back to the one
    // before it. At position 0 the search must stop, as at - 1 would wrap round and find the same
    // label again.
    for (size_t at = text.rfind(label); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(label, at - 1)) {
        size_t digits = text.find_first_not_of(' ', at + label.size());
        size_t end = text.find_first_not_of("0123456789", digits);
        // "Receiving objects:  42%" passes with 42. At most three digits are let through, which
        // also keeps std::stoi from overflowing.
        if (digits == std::string_view::npos || end == std::string_view::npos || end == digits ||
            end - digits > 3 || text[end] != '%') {
            continue;
        }
        int percent = std::stoi(std::string(text.substr(digits, end - digits)));
        if (percent <= 100) return percent;
    }
    return std::nullopt;
}

void CloneProgress::feed(std::string_view bytes) {
    constexpr std::size_t kept = 200;
    // Only the last 200 bytes of a read are appended, so the string holds at most 400 before it is
    // cut back to 200.
    recent_.append(bytes.substr(bytes.size() - std::min(bytes.size(), kept)));
    recent_.erase(0, recent_.size() - std::min(recent_.size(), kept));
}

namespace {

// Calls `take` with each whole line of `bytes`, the start of a line cut across reads kept in
// `partial`.
template <typename TakeLine>
void split_lines(std::string_view bytes, std::string& partial, TakeLine take) {
    while (!bytes.empty()) {
        // Either character ends a line, as progress is often redrawn with a bare "\r"; a "\r\n"
        // yields an extra empty line, which both take_line methods ignore.
        std::size_t end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            // A line that never ends is no event; keep no more than an event's line needs.
            if (partial.size() + bytes.size() <= 1024) partial.append(bytes);
            return;
        }
        partial.append(bytes.substr(0, end));
        take(std::string_view(partial));
        partial.clear();
        bytes.remove_prefix(end + 1);
    }
}

}  // namespace

void PullProgress::feed(std::string_view bytes) {
    split_lines(bytes, partial_, [this](std::string_view line) {
        take_line(line);
        // A new layer enlarges the total: one 10 MB layer downloaded is 50%, and a second of
        // unknown size makes it 10 of 40, or 25%. The maximum keeps 50.
        reported_ = std::max(reported_, share_done());
    });
}

void PullProgress::take_line(std::string_view line) {
    line = trimmed(line);
    std::size_t space = line.find_first_of(blanks);
    if (space == std::string_view::npos || !is_layer_id(line.substr(0, space))) return;
    const std::string_view id = line.substr(0, space);
    const std::string_view status = trimmed(line.substr(space));
    auto layer = layers_.find(id);
    // These only announce a layer; one already in the table keeps its counts.
    if (status == "Pulling fs layer" || status == "Waiting") {
        if (layer == layers_.end()) layers_.emplace(std::string(id), Layer{});
        return;
    }
    // A layer may first appear with a later status, such as "Already exists", so it is added here
    // too.
    if (layer == layers_.end()) layer = layers_.emplace(std::string(id), Layer{}).first;
    Layer& l = layer->second;
    auto counted = done_of_size(status);
    if (status.starts_with("Downloading") && counted) {
        l.size = counted->second;
        // The maximum keeps a layer's share from falling if its count starts over.
        l.downloaded = std::max(l.downloaded, counted->first / l.size);
    } else if (status == "Verifying Checksum" || status == "Download complete") {
        l.downloaded = 1;
    } else if (status.starts_with("Extracting") && counted) {
        l.size = counted->second;
        // Extraction follows the download, so the layer counts as downloaded even if no line said
        // so.
        l.downloaded = 1;
        l.extracted = std::max(l.extracted, counted->first / l.size);
    } else if (status == "Pull complete" || status == "Already exists") {
        l.downloaded = l.extracted = 1;
    }
}

std::optional<int> PullProgress::percent() const {
    if (layers_.empty()) return std::nullopt;
    return reported_;
}

// A layer whose size is not known yet counts as large as the known ones are on average.
int PullProgress::share_done() const {
    if (layers_.empty()) return 0;
    double known = 0;
    int sized = 0;
    for (const auto& [id, layer] : layers_) {
        if (layer.size > 0) {
            known += layer.size;
            ++sized;
        }
    }
    // With 30 MB and 10 MB known, a third layer counts as 20 MB. With no size known each counts as
    // 1, which also keeps the total above 0.
    const double usual = sized > 0 ? known / sized : 1;
    double done = 0;
    double total = 0;
    for (const auto& [id, layer] : layers_) {
        const double size = layer.size > 0 ? layer.size : usual;
        // A lone 10 MB layer, downloaded and half extracted, gives 15 of 20 MB: 75%.
        done += size * (layer.downloaded + layer.extracted);
        total += 2 * size;
    }
    return static_cast<int>(std::floor(100 * done / total));
}

void UpProgress::feed(std::string_view bytes) {
    // The pull and the containers each see the same bytes and keep a cut line of their own.
    pull_.feed(bytes);
    split_lines(bytes, partial_, [this](std::string_view line) { take_line(line); });
    if (std::optional<int> now = percent()) reported_ = std::max(reported_, *now);
}

// " Container server-api-1  Started": compose's names hold no blank.
void UpProgress::take_line(std::string_view line) {
    line = trimmed(line);
    constexpr std::string_view kind = "Container ";
    if (!line.starts_with(kind)) return;
    line.remove_prefix(kind.size());
    std::size_t blank = line.find_first_of(blanks);
    if (blank == 0 || blank == std::string_view::npos) return;
    const std::string_view status = trimmed(line.substr(blank));
    // Any status announces the container with 0; one already known keeps its count.
    auto container = containers_.try_emplace(std::string(line.substr(0, blank)), 0).first;
    if (status == "Started" || status == "Running") {
        // A "Running" after "Healthy" must not take the count back from 2 to 1.
        container->second = std::max(container->second, 1);
    } else if (status == "Healthy") {
        container->second = 2;
    }
}

std::optional<int> UpProgress::percent() const {
    if (containers_.empty()) {
        std::optional<int> pulled = pull_.percent();
        if (!pulled) return std::nullopt;
        // A pull at 80% shows as 40, since the containers own the upper half.
        return std::max(reported_, *pulled / 2);
    }
    int counted = 0;
    for (const auto& [name, count] : containers_) counted += count;
    const int containers = static_cast<int>(containers_.size());
    // From the first container on, the result is at least 50, whatever the pull said. Two
    // containers, one Healthy and one Started, count 3 of 4: 50 + 150 / 4 gives 87.
    return std::max(reported_, 50 + 50 * counted / (2 * containers));
}

}  // namespace server_setup::provision
