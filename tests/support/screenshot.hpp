// What the X server really shows: the whole screen read back with xwd, kept as a PNG for people
// and decoded for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server_setup::testing {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);
Rgb rgb_from_hex(const std::string& hex);  // "#RRGGBB"

struct Rect {
    int x, y, width, height;
};

class Screenshot {
  public:
    // Captures the display in $DISPLAY, and writes the part in `keep` to `png_path`.
    Screenshot(const std::string& png_path, Rect keep);
    Rgb at(int x, int y) const;
    // How many pixels of exactly `colour` lie in the rectangle.
    int count(Rgb colour, Rect area) const;
    // How many pixels in the rectangle are not a blend of the two colours: a channel lies
    // outside the range that the two span.
    int count_beyond(Rgb background, Rgb ink, Rect area) const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace server_setup::testing
