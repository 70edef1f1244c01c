// The menu icon: the show's ring of shaded balls around a large one, drawn at
// four times the size and filtered down so that its edges fade into the
// transparent background.
#include <cmath>
#include <numbers>

#include "artgen.h"
#include "raster.h"

namespace artgen {
namespace {

constexpr int kOversample = 4;
constexpr int kRingBalls = 8;

void PaintBall(Canvas& c, Vec2 centre, double radius) {
    c.Paint(Circle(centre, radius + 0.5 * kOversample), Material::Green, Flat(0.04));
    c.Paint(Circle(centre, radius), Material::Green, [&](Vec2, const Dist& d) {
        Surface s = Pillow(d, radius, 0.92, 0.55);
        s.emissive = 0.14 * std::max(0.0, 0.7 * (d.out.x + d.out.y)) * std::clamp(1.0 + d.d / 2.5, 0.0, 1.0);
        return s;
    });
}

}  // namespace

RgbaImage Icon(int size) {
    const int big = size * kOversample;
    const double unit = big / 64.0;
    const Vec2 middle{big / 2.0, big / 2.0};
    Canvas canvas(big, big, 2);
    for (int i = 0; i < kRingBalls; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / kRingBalls - std::numbers::pi / 2.0;
        PaintBall(canvas, middle + Vec2{std::cos(angle), std::sin(angle)} * (23.0 * unit), 6.4 * unit);
    }
    PaintBall(canvas, middle, 13.5 * unit);
    const std::vector<std::uint8_t> indices = canvas.Resolve({1, 18, false});
    const Palette palette = BallPalette();

    RgbaImage icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4), 0)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int sum[3] = {0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < kOversample; ++sy) {
                for (int sx = 0; sx < kOversample; ++sx) {
                    const int index =
                        indices[static_cast<std::size_t>((y * kOversample + sy) * big + x * kOversample + sx)];
                    if (index == 0) {
                        continue;
                    }
                    ++covered;
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += palette[static_cast<std::size_t>(index * 3 + k)] * 255 / 63;
                    }
                }
            }
            std::uint8_t* out = &icon.rgba[static_cast<std::size_t>((y * size + x) * 4)];
            for (int k = 0; k < 3 && covered > 0; ++k) {
                out[k] = static_cast<std::uint8_t>(sum[k] / covered);
            }
            out[3] = static_cast<std::uint8_t>(covered * 255 / (kOversample * kOversample));
        }
    }
    return icon;
}

}  // namespace artgen
