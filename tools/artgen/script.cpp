// "Proudly Presents" in a flowing italic hand: every letter is a pen path of
// smooth curves through hand-placed points, written with a broad nib so that
// downstrokes come out thick and upstrokes thin.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "artgen.h"
#include "raster.h"

namespace artgen {

namespace {

// Points of a letter in units of its x-height, y up from the baseline.
using Path = std::vector<Vec2>;

struct ScriptLetter {
    char c;
    double advance;
    bool joins;                 // the first path continues the previous letter's pen
    bool exits;                 // the last path runs on into the next letter
    std::vector<Path> strokes;  // consecutive strokes meet in sharp turns
    std::vector<Path> extras;   // separate pen lifts (crossbars, bowls)
};

const std::vector<ScriptLetter>& Alphabet() {
    static const std::vector<ScriptLetter> kLetters{
        {'P',
         1.3,
         false,
         false,
         {{{0.62, 1.92}, {0.5, 1.2}, {0.34, 0.45}, {0.2, 0.02}, {0.0, -0.06}, {-0.12, 0.1}}},
         {{{0.05, 1.35}, {0.38, 1.82}, {0.95, 1.98}, {1.38, 1.78}, {1.3, 1.35}, {0.9, 1.05}, {0.42, 1.02}}}},
        {'r',
         0.72,
         true,
         true,
         {{{0.0, 0.0}, {0.18, 0.6}, {0.25, 0.98}},
          {{0.25, 0.98}, {0.17, 0.5}, {0.12, 0.0}},
          {{0.12, 0.0}, {0.2, 0.52}, {0.42, 0.88}, {0.7, 0.9}}},
         {}},
        {'o',
         0.82,
         true,
         true,
         {{{0.0, 0.9},
           {0.35, 0.98},
           {0.58, 0.92},
           {0.3, 1.0},
           {0.06, 0.62},
           {0.08, 0.12},
           {0.4, 0.02},
           {0.62, 0.42},
           {0.58, 0.9},
           {0.82, 0.86}}},
         {}},
        {'u',
         0.92,
         true,
         true,
         {{{0.0, 0.86}, {0.12, 1.0}},
          {{0.12, 1.0}, {0.04, 0.35}, {0.16, 0.0}, {0.44, 0.12}, {0.62, 0.6}, {0.68, 1.0}},
          {{0.68, 1.0}, {0.6, 0.35}, {0.68, 0.0}, {0.92, 0.15}}},
         {}},
        {'d',
         0.98,
         true,
         true,
         {{{0.0, 0.15},
           {0.3, 0.72},
           {0.58, 0.92},
           {0.3, 1.0},
           {0.06, 0.6},
           {0.08, 0.1},
           {0.38, 0.05},
           {0.62, 0.52},
           {0.78, 1.3},
           {0.9, 2.0}},
          {{0.9, 2.0}, {0.74, 1.2}, {0.62, 0.4}, {0.66, 0.02}, {0.98, 0.16}}},
         {}},
        {'l',
         0.55,
         true,
         true,
         {{{0.0, 0.15},
           {0.35, 0.85},
           {0.56, 1.6},
           {0.5, 2.0},
           {0.32, 1.86},
           {0.22, 1.2},
           {0.16, 0.4},
           {0.26, 0.0},
           {0.55, 0.18}}},
         {}},
        {'y',
         0.95,
         true,
         true,
         {{{0.0, 0.6}, {0.1, 0.98}},
          {{0.1, 0.98}, {0.02, 0.38}, {0.16, 0.02}, {0.44, 0.14}, {0.62, 0.6}, {0.68, 1.0}},
          {{0.68, 1.0},
           {0.6, 0.2},
           {0.48, -0.45},
           {0.26, -0.8},
           {0.02, -0.74},
           {0.08, -0.45},
           {0.5, -0.15},
           {0.95, 0.22}}},
         {}},
        {'e',
         0.72,
         true,
         true,
         {{{0.0, 0.1},
           {0.32, 0.34},
           {0.56, 0.66},
           {0.44, 0.96},
           {0.18, 0.82},
           {0.04, 0.4},
           {0.16, 0.03},
           {0.46, 0.0},
           {0.72, 0.2}}},
         {}},
        {'s',
         0.74,
         true,
         true,
         {{{0.0, 0.08}, {0.24, 0.55}, {0.38, 1.0}},
          {{0.38, 1.0}, {0.52, 0.62}, {0.62, 0.28}, {0.48, 0.02}, {0.16, 0.06}},
          {{0.16, 0.06}, {0.46, 0.02}, {0.74, 0.2}}},
         {}},
        {'n',
         0.95,
         true,
         true,
         {{{0.0, 0.06}, {0.16, 0.6}, {0.22, 0.96}},
          {{0.22, 0.96}, {0.13, 0.45}, {0.08, 0.0}},
          {{0.08, 0.0}, {0.16, 0.5}, {0.4, 0.94}, {0.62, 0.82}, {0.62, 0.3}, {0.7, 0.0}, {0.95, 0.16}}},
         {}},
        {'t',
         0.62,
         true,
         true,
         {{{0.0, 0.06}, {0.26, 0.8}, {0.42, 1.62}}, {{0.42, 1.62}, {0.28, 0.9}, {0.2, 0.3}, {0.3, 0.0}, {0.62, 0.2}}},
         {{{0.0, 1.02}, {0.35, 1.06}, {0.72, 1.08}}}},
    };
    return kLetters;
}

const ScriptLetter& Find(char c) {
    const auto& all = Alphabet();
    return *std::find_if(all.begin(), all.end(), [c](const ScriptLetter& l) { return l.c == c; });
}

// Placement of the lettering on the canvas.
struct Hand {
    double left;
    double baseline;
    double unit;   // pixels per x-height
    double slant;  // pixels right per pixel up
};

Vec2 Place(const Hand& h, double penX, Vec2 u) {
    const double up = u.y * h.unit;
    return {h.left + (penX + u.x) * h.unit + h.slant * up, h.baseline - up};
}

// A broad nib held at 40 degrees: the pen is wide across that angle.
Shape Nib(const std::vector<Vec2>& pts) {
    constexpr double kThin = 0.62;
    constexpr double kThick = 1.7;
    const Vec2 nib = Normalize(Vec2{0.77, -0.64});
    std::vector<PenPoint> pen;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec2 a = pts[i == 0 ? 0 : i - 1];
        const Vec2 b = pts[std::min(i + 1, pts.size() - 1)];
        const double across = std::abs(Cross(Normalize(b - a), nib));
        pen.push_back({pts[i], kThin + (kThick - kThin) * across * across});
    }
    return Stroke(pen);
}

// Every pen stroke of the text, each as a smooth placed curve.
std::vector<Shape> Write(std::string_view text, const Hand& h) {
    std::vector<Shape> shapes;
    std::vector<Vec2> open;  // the stroke still being written
    const auto finish = [&]() {
        if (open.size() > 1) {
            shapes.push_back(Nib(CatmullRom(open, 4.0)));
        }
        open.clear();
    };
    double penX = 0.0;
    for (char c : text) {
        if (c == ' ') {
            finish();
            penX += 0.7;
            continue;
        }
        const ScriptLetter& letter = Find(c);
        if (!letter.joins) {
            finish();
        }
        for (std::size_t s = 0; s < letter.strokes.size(); ++s) {
            if (s > 0) {
                finish();
            }
            for (Vec2 u : letter.strokes[s]) {
                open.push_back(Place(h, penX, u));
            }
        }
        for (const Path& extra : letter.extras) {
            std::vector<Vec2> placed;
            for (Vec2 u : extra) {
                placed.push_back(Place(h, penX, u));
            }
            shapes.push_back(Nib(CatmullRom(placed, 4.0)));
        }
        penX += letter.advance;
        if (!letter.exits) {
            finish();
        }
    }
    finish();
    return shapes;
}

}  // namespace

Picture Presents() {
    constexpr int kWidth = 140;
    constexpr int kHeight = 32;
    const Hand hand{8.0, 22.5, 8.8, 0.3};
    const Shape text = Union(Write("Proudly Presents", hand));

    // A cream core with green edges, a deep blue rim and shadow: tones the
    // painter cannot spoil, light on the blue around the text.
    Canvas c(kWidth, kHeight);
    c.Paint(Translate(Offset(text, 0.75), {1.2, 1.2}), Material::Ink, Flat(0.0));
    c.Paint(Offset(text, 0.75), Material::Ink, Flat(0.4));
    c.Paint(text, Material::Neon, [](Vec2, const Dist& d) {
        return Surface{{0.0, 0.0, 1.0}, 0.0, std::clamp(-d.d / 0.8, 0.0, 1.0), 0.0};
    });
    c.Paint(Offset(text, -0.4), Material::Cream, [&hand](Vec2 q, const Dist& d) {
        Surface s = Pillow(d, 1.0, 0.6, 0.6);
        const double t = std::clamp((hand.baseline - q.y) / (2.0 * hand.unit), -0.5, 1.0);
        s.emissive = 0.35 + 0.3 * t;
        return s;
    });
    return {kWidth, kHeight, c.Resolve({}), BasePalette()};
}

}  // namespace artgen
