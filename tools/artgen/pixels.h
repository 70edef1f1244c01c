// Pixel-level finishing passes on a resolved picture, the way a graphician
// cleans up a rendered logo or sprite by hand: crisp outlines, drop shadows
// and counts of what ended up where.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace artgen {

struct IndexImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t>& pixels;

    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
    std::uint8_t get(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return pixels[static_cast<std::size_t>(y * width + x)];
    }
};

// Gives every transparent pixel that touches the figure the outline colour;
// with `diagonals` a corner contact is enough, otherwise it takes an edge.
// Only figure pixels for which `casts` is true (all when it is empty) count.
void Outline(IndexImage img, std::uint8_t colour, bool diagonals, const std::function<bool(std::uint8_t)>& casts = {});

// Changes each figure pixel for which `pick` returns a non-zero index,
// given the pixel, its position and whether each of its four edge
// neighbours (left, up, right, down) is transparent.
using EdgePick = std::function<std::uint8_t(std::uint8_t p, int x, int y, const bool open[4])>;
void Retouch(IndexImage img, const EdgePick& pick);

}  // namespace artgen
