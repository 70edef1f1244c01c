#include "letters.h"

namespace artgen {

namespace {

Contour Box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Letter LetterO(const LetterStyle& s, double w) {
    return {w,
            {{ChamferBox(0, 0, w, 100, s.corner * 1.4),
              ChamferBox(s.stem, s.bar, w - s.stem, 100 - s.bar, s.corner * 0.5)}}};
}

Letter LetterQ(const LetterStyle& s) {
    // The tail cuts through the bowl's lower right and leaves the letter
    // below and beside it, so the Q never reads as an O.
    Letter q = LetterO(s, 62);
    q.parts.push_back({{{28, 56}, {28 + s.stem * 1.1, 56}, {88, 112}, {88 - s.stem * 1.3, 112}}});
    q.width = 74;
    return q;
}

Letter LetterU(const LetterStyle& s) {
    const double w = 60;
    const double c = s.corner * 1.4;
    const double i = s.corner * 0.5;
    const double t = s.stem;
    const double b = 100 - s.bar;
    return {w,
            {{{{0, 0},
               {t, 0},
               {t, b - i},
               {t + i, b},
               {w - t - i, b},
               {w - t, b - i},
               {w - t, 0},
               {w, 0},
               {w, 100 - c},
               {w - c, 100},
               {c, 100},
               {0, 100 - c}}}}};
}

Letter LetterI(const LetterStyle& s) { return {s.stem + 2, {{ChamferBox(0, 0, s.stem + 2, 100, 2)}}}; }

Letter LetterM(const LetterStyle& s) {
    const double w = 80;
    const double t = s.stem;
    return {w,
            {{{{0, 0},
               {t, 0},
               {w / 2, 44},
               {w - t, 0},
               {w, 0},
               {w, 100},
               {w - t, 100},
               {w - t, 42},
               {w / 2, 80},
               {t, 42},
               {t, 100},
               {0, 100}}}}};
}

Letter LetterB(const LetterStyle& s) {
    const double w = 60;
    const double c = s.corner;
    const double t = s.stem;
    const double m = s.bar * 0.42;
    return {w,
            {{{{0, 0},
               {w - c, 0},
               {w, c},
               {w, 50 - c * 0.5},
               {w - c * 0.5, 50},
               {w, 50 + c * 0.5},
               {w, 100 - c},
               {w - c, 100},
               {0, 100}},
              ChamferBox(t, s.bar, w - t, 50 - m, 3),
              ChamferBox(t, 50 + m, w - t, 100 - s.bar, 3)}}};
}

Letter LetterZ(const LetterStyle& s) {
    const double w = 60;
    const double b = s.bar;
    const double d = s.stem * 1.3;
    return {w,
            {{Box(0, 0, w, b)},
             {Box(0, 100 - b, w, 100)},
             {{{w - d, b - 1}, {w, b - 1}, {d, 100 - b + 1}, {0, 100 - b + 1}}}}};
}

Letter LetterN(const LetterStyle& s) {
    const double w = 64;
    const double t = s.stem;
    const double d = s.stem * 1.25;
    return {w, {{Box(0, 0, t, 100)}, {Box(w - t, 0, w, 100)}, {{{0, 0}, {d, 0}, {w, 100}, {w - d, 100}}}}};
}

Letter LetterD(const LetterStyle& s) {
    const double w = 62;
    const double c = s.corner * 1.8;
    const double i = s.corner * 0.8;
    const double t = s.stem;
    const double b = s.bar;
    return {w,
            {{{{0, 0}, {w - c, 0}, {w, c}, {w, 100 - c}, {w - c, 100}, {0, 100}},
              {{t, b}, {w - t - i, b}, {w - t, b + i}, {w - t, 100 - b - i}, {w - t - i, 100 - b}, {t, 100 - b}}}}};
}

Letter LetterE(const LetterStyle& s) {
    const double w = 56;
    const double t = s.stem;
    const double b = s.bar;
    const double m = b * 0.45;
    return {w,
            {{{{0, 0},
               {w, 0},
               {w, b},
               {t, b},
               {t, 50 - m},
               {w * 0.82, 50 - m},
               {w * 0.82, 50 + m},
               {t, 50 + m},
               {t, 100 - b},
               {w, 100 - b},
               {w, 100},
               {0, 100}}}}};
}

Letter LetterL(const LetterStyle& s) {
    const double w = 54;
    const double t = s.stem;
    const double b = s.bar;
    return {w, {{{{0, 0}, {t, 0}, {t, 100 - b}, {w, 100 - b}, {w, 100}, {0, 100}}}}};
}

Letter LetterR(const LetterStyle& s) {
    // A bowl on the upper half and a straight leg that starts at the stem and
    // reaches the right edge at the baseline, with open space between leg
    // and stem, so the R never reads as a P.
    const double w = 62;
    const double c = s.corner;
    const double t = s.stem;
    const double b = s.bar;
    const double bowl = 56;
    return {w,
            {{{{0, 0}, {w - c, 0}, {w, c}, {w, bowl - c}, {w - c, bowl}, {0, bowl}},
              ChamferBox(t, b, w - t, bowl - b * 0.85, 3)},
             {Box(0, 0, t, 100)},
             {{{t - 2, bowl - 2}, {t + t * 1.1, bowl - 2}, {w, 100}, {w - t * 1.1, 100}}}}};
}

}  // namespace

Letter MakeLetter(char c, const LetterStyle& style) {
    switch (c) {
        case 'O':
            return LetterO(style, 62);
        case 'Q':
            return LetterQ(style);
        case 'U':
            return LetterU(style);
        case 'I':
            return LetterI(style);
        case 'M':
            return LetterM(style);
        case 'B':
            return LetterB(style);
        case 'Z':
            return LetterZ(style);
        case 'N':
            return LetterN(style);
        case 'D':
            return LetterD(style);
        case 'E':
            return LetterE(style);
        case 'L':
            return LetterL(style);
        case 'R':
            return LetterR(style);
        default:
            return {40, {}};
    }
}

Vec2 PlaceUnit(const WordLayout& layout, double penUnits, Vec2 u) {
    const double y = u.y * layout.height / 100.0;
    return {layout.left + (penUnits + u.x) * layout.xScale + layout.slant * (layout.height - y), layout.top + y};
}

Vec2 LetterPoint(std::string_view word, const LetterStyle& style, const WordLayout& layout, std::size_t index, Vec2 u) {
    double pen = 0.0;
    for (std::size_t i = 0; i < index && i < word.size(); ++i) {
        pen += MakeLetter(word[i], style).width + layout.gap;
    }
    return PlaceUnit(layout, pen, u);
}

double WordWidthUnits(std::string_view word, const LetterStyle& style, double gap) {
    double w = 0.0;
    for (char c : word) {
        w += MakeLetter(c, style).width + gap;
    }
    return word.empty() ? 0.0 : w - gap;
}

Shape WordShape(std::string_view word, const LetterStyle& style, const WordLayout& layout) {
    std::vector<Shape> shapes;
    double pen = 0.0;
    for (char c : word) {
        const Letter letter = MakeLetter(c, style);
        for (const auto& part : letter.parts) {
            std::vector<Contour> placed;
            for (const Contour& contour : part) {
                Contour out;
                for (Vec2 u : contour) {
                    out.push_back(PlaceUnit(layout, pen, u));
                }
                placed.push_back(out);
            }
            shapes.push_back(Polygon(placed));
        }
        pen += letter.width + layout.gap;
    }
    return Union(shapes);
}

}  // namespace artgen
