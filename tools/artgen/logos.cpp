// The group logo (bright green chrome) and the title logo (dark green
// bevelled stone), both from the block letters.
#include <algorithm>

#include "artgen.h"
#include "letters.h"
#include "raster.h"

namespace artgen {

namespace {

// Fits a word between `left` and `right` at the given height and slant.
WordLayout FitWord(std::string_view word, const LetterStyle& style, double left, double right, double top,
                   double height, double slant, double gap) {
    const double units = WordWidthUnits(word, style, gap);
    const double xScale = (right - left - slant * height) / units;
    return {left, top, height, xScale, slant, gap};
}

// Chrome reflection: sky fading down to a dark horizon, bright ground below.
double Chrome(double t) {
    if (t < 0.47) {
        return 1.0 - 0.6 * (t / 0.47);
    }
    if (t < 0.53) {
        return 0.16;
    }
    return 0.5 + 0.42 * ((t - 0.53) / 0.47);
}

// A four-pointed glint centred on p.
void Glint(Canvas& c, Vec2 p, double size) {
    c.Paint(Union({Ellipse(p, size, 0.6), Ellipse(p, 0.6, size * 0.8), Circle(p, 1.0)}), Material::White,
            Flat(1.0));
}

}  // namespace

Picture GroupLogo() {
    constexpr int kWidth = 137;
    constexpr int kHeight = 65;
    const LetterStyle style{24.0, 17.0, 12.0};
    const WordLayout layout = FitWord("QUIMBO", style, 2.5, kWidth - 5.5, 5.0, 47.0, 0.17, 7.0);
    const Shape word = WordShape("QUIMBO", style, layout);
    // Two thin bars under the word, echoing the chrome.
    const Shape bars = Union({Polygon(ChamferBox(4, 56, kWidth - 8, 59, 1.2)),
                              Polygon(ChamferBox(14, 61, kWidth - 18, 62.6, 0.7))});

    Canvas c(kWidth, kHeight);
    c.Paint(Translate(Offset(Union({word, bars}), 1.0), {2.5, 2.5}), Material::Green, Flat(0.03));
    c.Paint(Offset(Union({word, bars}), 1.0), Material::Green, Flat(0.07));
    c.Paint(bars, Material::Green, [](Vec2 q, const Dist& d) {
        Surface s = Bevel(d, 0.9, 1.0, 0.8, 0.6);
        s.emissive = -d.d >= 0.9 ? 0.35 + 0.4 * std::clamp(1.0 - (q.x - 4.0) / 130.0, 0.0, 1.0) : 0.0;
        return s;
    });
    c.Paint(word, Material::Green, [&layout](Vec2 q, const Dist& d) {
        constexpr double kBevel = 2.4;
        Surface s = Bevel(d, kBevel, 1.3, 0.95, 0.9);
        if (-d.d >= kBevel) {
            s.albedo = 0.12;
            s.emissive = Chrome((q.y - layout.top) / layout.height);
        }
        return s;
    });
    Glint(c, LetterPoint("QUIMBO", style, layout, 0, {10.0, 5.0}), 3.4);
    Glint(c, LetterPoint("QUIMBO", style, layout, 4, {54.0, 88.0}), 2.6);
    return {kWidth, kHeight, c.Resolve({}), BasePalette()};
}

Picture TitleLogo() {
    constexpr int kWidth = 169;
    constexpr int kHeight = 71;
    const LetterStyle style{25.0, 17.0, 12.0};
    const WordLayout layout = FitWord("ZINDELOR", style, 2.5, kWidth - 5.0, 3.0, 53.0, 0.14, 7.0);
    const Shape word = WordShape("ZINDELOR", style, layout);
    const Shape bar = Polygon(ChamferBox(3, 61, kWidth - 6, 67, 2.5));

    Canvas c(kWidth, kHeight);
    c.Paint(Translate(Offset(Union({word, bar}), 1.0), {2.5, 2.5}), Material::Green, Flat(0.0));
    c.Paint(Offset(Union({word, bar}), 1.0), Material::Green, Flat(0.06));
    const auto stone = [&layout](Vec2 q, const Dist& d) {
        constexpr double kBevel = 2.6;
        Surface s = Bevel(d, kBevel, 1.1, 0.95, 0.25);
        if (-d.d >= kBevel) {
            const double t = std::clamp((q.y - layout.top) / layout.height, 0.0, 1.0);
            s.albedo = 0.3;
            s.emissive = 0.42 - 0.18 * t;
        }
        return s;
    };
    c.Paint(bar, Material::Green, stone);
    c.Paint(word, Material::Green, stone);
    return {kWidth, kHeight, c.Resolve({1, 15, false}), TitlePalette()};
}

}  // namespace artgen
