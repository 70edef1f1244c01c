#include "pixels.h"

namespace artgen {

void Outline(IndexImage img, std::uint8_t colour, bool diagonals, const std::function<bool(std::uint8_t)>& casts) {
    std::vector<std::uint8_t> out = img.pixels;
    const auto solid = [&](int x, int y) {
        const std::uint8_t p = img.get(x, y);
        return p != 0 && (!casts || casts(p));
    };
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            if (img.get(x, y) != 0) {
                continue;
            }
            bool touches = solid(x - 1, y) || solid(x + 1, y) || solid(x, y - 1) || solid(x, y + 1);
            if (diagonals) {
                touches =
                    touches || solid(x - 1, y - 1) || solid(x + 1, y - 1) || solid(x - 1, y + 1) || solid(x + 1, y + 1);
            }
            if (touches) {
                out[static_cast<std::size_t>(y * img.width + x)] = colour;
            }
        }
    }
    img.pixels = out;
}

void Retouch(IndexImage img, const EdgePick& pick) {
    std::vector<std::uint8_t> out = img.pixels;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t p = img.get(x, y);
            if (p == 0) {
                continue;
            }
            const bool open[4] = {img.get(x - 1, y) == 0, img.get(x, y - 1) == 0, img.get(x + 1, y) == 0,
                                  img.get(x, y + 1) == 0};
            const std::uint8_t q = pick(p, x, y, open);
            if (q != 0) {
                out[static_cast<std::size_t>(y * img.width + x)] = q;
            }
        }
    }
    img.pixels = out;
}

}  // namespace artgen
