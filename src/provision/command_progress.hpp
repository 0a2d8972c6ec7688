// How far a command has come, read from what it prints: git's "Receiving objects" share, the
// layer events that docker compose prints for a pull when its output is a pipe, and the
// container events of its `up --wait`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace server_setup::provision {

// The share of "Receiving objects: NN%" that git reported last in `text`, if any.
std::optional<int> last_receiving_percent(std::string_view text);

// The same share over a clone's output as it is read, in memory of its own size however much
// git prints.
class CloneProgress {
  public:
    void feed(std::string_view bytes);
    std::optional<int> percent() const { return last_receiving_percent(recent_); }

  private:
    std::string recent_;  // enough of the output for a progress line cut across two reads
};

// The pull's share done, over the layers announced so far: each layer's bytes downloaded and
// extracted, out of twice its size. Lines may come cut across reads; a line it does not know
// changes nothing.
class PullProgress {
  public:
    void feed(std::string_view bytes);
    // Never less than before; nullopt until a layer is announced.
    std::optional<int> percent() const;

  private:
    struct Layer {
        double size = 0;  // bytes, 0 while not yet known
        double downloaded = 0;
        double extracted = 0;
    };
    void take_line(std::string_view line);
    int share_done() const;

    std::map<std::string, Layer, std::less<>> layers_;  // by id
    std::string partial_;  // the start of a line that the next read ends
    int reported_ = 0;
};

// A start's share done: the pull of missing images is the first half, the containers the
// second, where each counts once Started (or already Running) and again once Healthy, the word
// `--wait` prints for every container it has waited for. Never less than before.
class UpProgress {
  public:
    void feed(std::string_view bytes);
    // nullopt until an image's layer or a container is announced.
    std::optional<int> percent() const;

  private:
    void take_line(std::string_view line);

    PullProgress pull_;
    std::map<std::string, int, std::less<>> containers_;  // by name: 0, 1 or 2 counted
    std::string partial_;
    int reported_ = 0;
};

}  // namespace server_setup::provision
