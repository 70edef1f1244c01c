// The small shaded ball: a lit sphere in the upper part of the green ramp that
// the ball may use, brighter than the title logo's dark face it passes over.
#include <algorithm>

#include "artgen.h"
#include "raster.h"

namespace artgen {

Picture Ball() {
    constexpr int kWidth = 23;
    constexpr int kHeight = 22;
    constexpr Vec2 kCentre{11.5, 11.0};
    constexpr double kRadius = 10.4;
    Canvas c(kWidth, kHeight);
    c.Paint(Circle(kCentre, kRadius + 0.5), Material::Green, Flat(0.2));
    c.Paint(Circle(kCentre, kRadius), Material::Green, [&](Vec2, const Dist& d) {
        Surface s = Pillow(d, kRadius, 0.78, 0.55);
        // A faint reflected light along the lower right rim.
        const double rim = std::max(0.0, 0.7 * (d.out.x + d.out.y)) * std::clamp(1.0 + d.d / 2.5, 0.0, 1.0);
        s.emissive = 0.42 + 0.14 * rim;
        return s;
    });
    return {kWidth, kHeight, c.Resolve({1, 18, false}), BallPalette()};
}

}  // namespace artgen
