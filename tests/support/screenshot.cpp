/*
 * Takes one picture of the root window through xwd and ImageMagick's convert, then answers
 * questions about its pixels from memory. The constructor runs the pipeline, which writes the
 * cropped PNG and a temporary PPM of the whole screen, decodes the PPM and deletes it. Coordinates
 * are therefore the screen's, not those of the cropped part, and later changes on the display do
 * not show.
 */
#include "support/screenshot.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace server_setup::testing {

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    // The unary plus turns each byte into an int, which prints as a number and not as a character.
    // setw lasts for one field, hence its repetition: {255, 0, 10} prints as #FF000A.
    return out << "#" << std::hex << std::setfill('0') << std::uppercase << std::setw(2) << +c.r
               << std::setw(2) << +c.g << std::setw(2) << +c.b << std::dec;
}

Rgb rgb_from_hex(const std::string& hex) {
    // Skips the '#'. The casts keep the low eight bits: for "#1A2B3C", value >> 8 is 0x1A2B and g
    // becomes 0x2B.
    unsigned value = std::stoul(hex.substr(1), nullptr, 16);
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

Screenshot::Screenshot(const std::string& png_path, Rect keep) {
    std::filesystem::path png(png_path);
    if (png.has_parent_path()) std::filesystem::create_directories(png.parent_path());
    std::string ppm = png_path + ".ppm";
    std::ostringstream command;
    // -write comes before -crop, so the PPM keeps the full screen and only the PNG is cut to
    // `keep`.
    command << "xwd -root -silent | convert xwd:- -write ppm:'" << ppm << "' -crop " << keep.width
            << "x" << keep.height << "+" << keep.x << "+" << keep.y << " +repage '" << png_path
            << "'";
    if (std::system(command.str().c_str()) != 0)
        throw std::runtime_error("failed: " + command.str());

    std::ifstream in(ppm, std::ios::binary);
    // The header's fields may have "#" comment lines between them (ImageMagick writes one).
    auto next_field = [&in] {
        // A word that starts with '#' opens a comment: the rest of its line is dropped and the
        // next word tried.
        std::string field;
        while (in >> field && field.front() == '#') in.ignore(1 << 20, '\n');
        return field;
    };
    std::string magic = next_field();
    width_ = std::stoi(next_field());
    height_ = std::stoi(next_field());
    int max_value = std::stoi(next_field());
    in.get();  // the single white-space byte before the samples
    if (magic != "P6" || max_value != 255) throw std::runtime_error("unexpected image " + ppm);
    pixels_.resize(static_cast<size_t>(width_) * height_ * 3);
    in.read(reinterpret_cast<char*>(pixels_.data()), static_cast<std::streamsize>(pixels_.size()));
    in.close();
    std::filesystem::remove(ppm);
}

Rgb Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("off the screen");
    // Rows lie one after another, three bytes a pixel: with a width of 1280, (2, 1) starts at byte
    // (1280 + 2) * 3 = 3846.
    const std::uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    return {p[0], p[1], p[2]};
}

int Screenshot::count(Rgb colour, Rect area) const {
    int found = 0;
    for (int row = area.y; row < area.y + area.height; ++row) {
        for (int column = area.x; column < area.x + area.width; ++column) {
            // A match adds 1. An area that reaches off the screen makes at() throw instead of
            // being clipped.
            found += at(column, row) == colour;
        }
    }
    return found;
}

int Screenshot::count_beyond(Rgb background, Rgb ink, Rect area) const {
    auto outside = [](std::uint8_t value, std::uint8_t a, std::uint8_t b) {
        // Either colour may be the brighter one, so the range is sorted here, and both ends belong
        // to it: between 200 and 50, 120 is inside and 210 outside.
        return value < std::min(a, b) || value > std::max(a, b);
    };
    int found = 0;
    for (int row = area.y; row < area.y + area.height; ++row) {
        for (int column = area.x; column < area.x + area.width; ++column) {
            Rgb p = at(column, row);
            // The three tests join into one bool before the addition, so a pixel counts once
            // however many channels stray.
            found += outside(p.r, background.r, ink.r) || outside(p.g, background.g, ink.g) ||
                     outside(p.b, background.b, ink.b);
        }
    }
    return found;
}

}  // namespace server_setup::testing
