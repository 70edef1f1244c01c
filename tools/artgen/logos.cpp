// The group logo (cream gold chrome) and the title logo (dark green
// bevelled stone), both from the block letters. Neither has a plate behind
// it: the backdrop shows between the letters and inside their counters, and
// a crisp rim keeps each letter apart from whatever lies behind.
#include <algorithm>

#include "artgen.h"
#include "letters.h"
#include "pixels.h"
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
    if (t < 0.46) {
        return 1.25 - 0.65 * (t / 0.46);
    }
    if (t < 0.56) {
        return 0.3;
    }
    return 0.55 + 0.4 * ((t - 0.56) / 0.44);
}

// A four-pointed glint centred on p.
void Glint(Canvas& c, Vec2 p, double size) {
    c.Paint(Union({Ellipse(p, size, 0.55), Ellipse(p, 0.55, size * 0.8), Circle(p, 0.9)}), Material::Cream, Flat(1.0));
}

// A thin chrome rule with pointed ends.
Shape Rule(double x0, double x1, double y0, double y1) {
    const double mid = 0.5 * (y0 + y1);
    return Polygon(Contour{{x0, mid}, {x0 + 6, y0}, {x1 - 6, y0}, {x1, mid}, {x1 - 6, y1}, {x0 + 6, y1}});
}

// The band of width `w` just inside the shape's edges that face away from
// the light (down and to the right).
Shape ShadowBevel(Shape s, double w) {
    return [s = std::move(s), w](Vec2 q) {
        Dist d = s(q);
        const bool inBand = d.d < 0.0 && -d.d < w;
        const bool away = d.out.x * 0.55 + d.out.y * 0.68 > 0.25;
        if (!(inBand && away)) {
            d.d = std::max(std::abs(d.d), 1e-3);
        }
        return d;
    };
}

}  // namespace

// Cream gold letters in the stable tones the painter cannot spoil: a cream
// face with a chrome horizon, green bevels on the sides away from the light,
// a deep blue rim. The letters stand in the upper rows; the lower rows are
// kept for the presents text, which lands between the two green rules, so
// nothing but the backdrop lies under its strokes.
Picture GroupLogo() {
    constexpr int kWidth = 137;
    constexpr int kHeight = 65;
    constexpr char kWord[] = "QUIMBO";
    const LetterStyle style{18.0, 17.0, 11.0};
    const WordLayout layout = FitWord(kWord, style, 3.0, kWidth - 3.0, 2.0, 24.0, 0.12, 17.0);
    const Shape word = WordShape(kWord, style, layout);
    const Shape upper = Rule(2.5, kWidth - 2.5, 29.2, 31.4);
    const Shape lower = Rule(10.5, kWidth - 10.5, 60.8, 63.0);

    Canvas c(kWidth, kHeight);
    c.Paint(Union({Offset(upper, 1.0), Offset(lower, 1.0)}), Material::Ink, Flat(0.3));
    const auto rule = [](Vec2 q, const Dist& d) {
        Surface s = Bevel(d, 0.7, 1.0, 0.6, 0.6);
        s.emissive = 0.2 + 0.5 * std::clamp(1.0 - (q.x - 4.0) / 130.0, 0.0, 1.0);
        return s;
    };
    c.Paint(upper, Material::Neon, rule);
    c.Paint(lower, Material::Neon, rule);
    c.Paint(Offset(word, 1.0), Material::Ink, Flat(0.15));
    c.Paint(word, Material::Cream, [&layout](Vec2 q, const Dist& d) {
        constexpr double kBevel = 1.4;
        Surface s = Bevel(d, kBevel, 1.4, 0.9, 0.8);
        if (-d.d >= kBevel) {
            s.albedo = 0.1;
            s.emissive = 0.8 * Chrome((q.y - layout.top) / layout.height);
        }
        return s;
    });
    c.Paint(ShadowBevel(word, 1.4), Material::Neon, [](Vec2, const Dist& d) {
        return Surface{{0.0, 0.0, 1.0}, 0.0, std::clamp(-d.d / 1.4, 0.0, 1.0), 0.0};
    });
    Glint(c, LetterPoint(kWord, style, layout, 0, {12.0, 8.0}), 3.0);
    Glint(c, {kWidth - 12.0, 30.3}, 3.2);
    Glint(c, {14.0, 61.9}, 2.6);
    return {kWidth, kHeight, c.Resolve({}), BasePalette()};
}

Picture TitleLogo() {
    constexpr int kWidth = 169;
    constexpr int kHeight = 71;
    constexpr char kWord[] = "ZINDELOR";
    const LetterStyle style{21.0, 16.0, 11.0};
    const WordLayout layout = FitWord(kWord, style, 2.6, kWidth - 2.6, 2.6, 50.0, 0.12, 14.0);
    const Shape word = WordShape(kWord, style, layout);
    const Shape bar = Polygon(ChamferBox(4, 59, kWidth - 8, 65, 2.5));

    Canvas c(kWidth, kHeight);
    const auto stone = [&layout](Vec2 q, const Dist& d) {
        constexpr double kBevel = 2.4;
        Surface s = Bevel(d, kBevel, 1.5, 1.2, 0.6);
        if (-d.d >= kBevel) {
            const double t = std::clamp((q.y - layout.top) / layout.height, 0.0, 1.0);
            // A face near black, so that the letters stand dark on the
            // backdrop and the lit balls stand bright on them.
            s.albedo = 0.1;
            s.emissive = 0.17 - 0.08 * t;
        }
        return s;
    };
    c.Paint(bar, Material::Green, stone);
    c.Paint(word, Material::Green, stone);
    Picture pic{kWidth, kHeight, c.Resolve({2, 15, false}), TitlePalette()};
    Outline({kWidth, kHeight, pic.pixels}, 1, true);
    return pic;
}

}  // namespace artgen
