// The two spaceship sprites: one fighter seen from above, drawn once pointing
// right and once turned to point up and to the left. The light stays fixed on
// the canvas, so the turned ship is shaded as it would be in flight.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "artgen.h"
#include "pixels.h"
#include "raster.h"

namespace artgen {

namespace {

constexpr double kAxis = 22.0;  // the ship's centre line in its own frame

// Mirror of a point across the centre line: the ship is symmetric.
Vec2 Mirror(Vec2 p) { return {p.x, 2.0 * kAxis - p.y}; }

Contour Mirror(const Contour& c) {
    Contour m;
    for (auto it = c.rbegin(); it != c.rend(); ++it) {
        m.push_back(Mirror(*it));
    }
    return m;
}

// A shape and its mirror image across the centre line.
Shape Pair(const Contour& upper) { return Union({Polygon(upper), Polygon(Mirror(upper))}); }

const Contour kFuselage{{10, 16.5},  {30, 14.5}, {58, 14.8}, {78, 16.6}, {94, 19.2}, {104, 21.2}, {109, 22},
                        {104, 22.8}, {94, 24.8}, {78, 27.4}, {58, 29.2}, {30, 29.5}, {10, 27.5}};
const Contour kWing{{26, 16}, {66, 16}, {37, 3.2}, {20, 2.2}};
const Contour kCanard{{74, 17}, {88, 18.5}, {79, 10.5}, {75, 10.5}};
const Contour kWingPanel{{31, 15.2}, {52, 15.2}, {41, 10.4}, {31, 10.4}};
const Contour kWingStripe{{33, 6.6}, {45.5, 7.4}, {48.5, 8.9}, {31.5, 8.4}};

Shape Fuselage() { return Polygon(kFuselage); }
Shape Wings() { return Pair(kWing); }
Shape Canards() { return Pair(kCanard); }
Shape Engines() {
    return Union({Capsule({9, 17.8}, {36, 17.8}, 4.2), Capsule(Mirror({9, 17.8}), Mirror({36, 17.8}), 4.2)});
}
Shape Cannons() {
    return Union({Capsule({17, 2.6}, {46, 2.6}, 1.7), Capsule(Mirror({17, 2.6}), Mirror({46, 2.6}), 1.7)});
}
Shape Nozzles() { return Union({Ellipse({8.5, 17.8}, 2.2, 3.6), Ellipse(Mirror({8.5, 17.8}), 2.2, 3.6)}); }
Shape Flames(double rx, double ry, double shift) {
    const Vec2 c{4.6 + shift, 17.8};
    return Union({Ellipse(c, rx, ry), Ellipse(Mirror(c), rx, ry)});
}

// Brightness falls off towards the rear so the nose reads as nearer.
double Fade(Vec2 q, double from, double to) {
    const double t = std::clamp((q.x - from) / (to - from), 0.0, 1.0);
    return 0.78 + 0.22 * t;
}

void DrawFighter(Canvas& c, const Frame& f) {
    c.Paint(Flames(7.5, 2.9, -1.5), Material::Flame, Flat(0.25), f);
    c.Paint(Flames(5.0, 2.0, 0.0), Material::Flame, Flat(0.8), f);
    c.Paint(Flames(2.8, 1.2, 1.5), Material::Flame, Flat(1.5), f);

    c.Paint(
        Wings(), Material::Green,
        [](Vec2 q, const Dist& d) { return Bevel(d, 2.2, 1.1, 0.68 * Fade(q, 20.0, 66.0), 0.5); }, f);
    c.Paint(
        Pair(kWingPanel), Material::Green, [](Vec2, const Dist& d) { return Bevel(d, 0.9, -0.8, 0.38, 0.2); }, f);
    c.Paint(
        Pair(kWingStripe), Material::Green, [](Vec2, const Dist& d) { return Bevel(d, 0.8, 0.5, 0.9, 0.5); }, f);
    c.Paint(
        Cannons(), Material::Green, [](Vec2, const Dist& d) { return Pillow(d, 1.7, 0.7, 0.9); }, f);
    c.Paint(
        Canards(), Material::Green, [](Vec2, const Dist& d) { return Bevel(d, 1.6, 1.1, 0.6, 0.5); }, f);
    c.Paint(
        Engines(), Material::Green, [](Vec2, const Dist& d) { return Pillow(d, 4.2, 0.62, 0.9); }, f);
    c.Paint(Nozzles(), Material::Green, Flat(0.12), f);
    c.Paint(
        Fuselage(), Material::Green,
        [](Vec2 q, const Dist& d) { return Pillow(d, 7.5, 0.78 * Fade(q, 10.0, 80.0), 1.0); }, f);
    // Panel seams across the hull, along its flanks and round the engines.
    const Shape hull = Offset(Fuselage(), -1.0);
    for (double x : {40.0, 56.0, 68.0}) {
        c.Paint(Intersect(Capsule({x, 10}, {x - 1.5, 34}, 0.35), hull), Material::Green, Flat(0.16), f);
    }
    for (double y : {18.2, 25.8}) {
        c.Paint(Intersect(Capsule({30, y}, {64, y}, 0.3), hull), Material::Green, Flat(0.2), f);
    }
    for (double x : {20.0, 29.0}) {
        c.Paint(Intersect(Capsule({x, 12}, {x, 32}, 0.35), Engines()), Material::Green, Flat(0.14), f);
    }
    // Wing panels: a seam along the root and one behind the wing tip.
    const auto wingSeam = [](Vec2 a, Vec2 b) {
        return Union({Capsule(a, b, 0.3), Capsule(Mirror(a), Mirror(b), 0.3)});
    };
    c.Paint(Intersect(wingSeam({30, 13.2}, {55, 13.2}), Offset(Wings(), -1.2)), Material::Green, Flat(0.18), f);
    c.Paint(Intersect(wingSeam({24, 4.2}, {35, 9.4}), Offset(Wings(), -1.0)), Material::Green, Flat(0.2), f);
    // A lit strip along each wing's swept leading edge.
    c.Paint(Intersect(wingSeam({61.5, 15.0}, {37.5, 4.4}), Offset(Wings(), -0.4)), Material::Green, Flat(0.95), f);
    // Vents on the hull behind the cockpit.
    for (double x : {60.0, 62.5, 65.0}) {
        const Vec2 a{x, 19.2};
        const Vec2 b{x + 1.0, 19.2};
        c.Paint(Union({Capsule(a, b, 0.4), Capsule(Mirror(a), Mirror(b), 0.4)}), Material::Green, Flat(0.12), f);
    }
    c.Paint(
        Capsule({16, kAxis}, {62, kAxis}, 1.6), Material::Green,
        [](Vec2, const Dist& d) { return Pillow(d, 1.6, 0.9, 0.9); }, f);
    // Cockpit: a dark rim, the glass and a glint.
    c.Paint(Ellipse({77, kAxis}, 12.0, 4.8), Material::Green, Flat(0.1), f);
    c.Paint(
        Ellipse({77, kAxis}, 11.0, 3.9), Material::Glass, [](Vec2, const Dist& d) { return Pillow(d, 3.9, 0.75, 1.1); },
        f);
    c.Paint(Ellipse({72.5, 20.6}, 2.6, 0.9, -0.12), Material::White, Flat(1.0), f);
}

bool IsGreen(std::uint8_t p) { return p >= 1 && p <= 47; }

// The hand-finishing of a sprite: a light rim on the green edges that face
// the light (up and left), a darker one on those away from it, and a crisp
// one-pixel outline round the hull, along edges only, so that diagonals stay
// a clean staircase and their partly covered pixels shade into it.
void Finish(IndexImage img) {
    Retouch(img, [](std::uint8_t p, int, int, const bool open[4]) -> std::uint8_t {
        if (p < 4 || p > 31) {
            return 0;
        }
        if (open[0] || open[1]) {
            return static_cast<std::uint8_t>(std::min(31, p + 6));
        }
        if (open[2] || open[3]) {
            return static_cast<std::uint8_t>(std::max(3, p - 5));
        }
        return 0;
    });
    Outline(img, 2, false, IsGreen);
}

Picture Draw(int width, int height, const Frame& frame) {
    Canvas c(width, height);
    DrawFighter(c, frame);
    Picture pic{width, height, c.Resolve({}), BasePalette()};
    Finish({width, height, pic.pixels});
    return pic;
}

}  // namespace

// Slightly smaller than the canvas so the exhaust has room behind the engines.
Picture HorizontalShip() { return Draw(110, 44, {{7.2, kAxis * (1.0 - 0.93)}, 0.0, 0.93}); }

Picture DiagonalShip() {
    constexpr double kAngle = -0.75 * std::numbers::pi;
    constexpr double kScale = 0.8;
    const Vec2 centre{56.0, kAxis};
    const Vec2 target{44.5, 41.0};
    const double ca = std::cos(kAngle);
    const double sa = std::sin(kAngle);
    const Vec2 turned{kScale * (centre.x * ca - centre.y * sa), kScale * (centre.x * sa + centre.y * ca)};
    return Draw(88, 81, {target - turned, kAngle, kScale});
}

}  // namespace artgen
