// Block letterforms for the logos, drawn as polygons in a box 100 units tall.
#pragma once

#include <string_view>
#include <vector>

#include "geometry.h"

namespace artgen {

// Stroke weights of a letter set, in letter units.
struct LetterStyle {
    double stem = 24.0;    // vertical strokes
    double bar = 18.0;     // horizontal strokes
    double corner = 14.0;  // outer corner chamfer
};

// A letter: parts that are united; each part is filled even-odd, so a part's
// inner contours are holes.
struct Letter {
    double width = 0.0;
    std::vector<std::vector<Contour>> parts;
};

Letter MakeLetter(char c, const LetterStyle& style);

// Placement of a word: letters `height` pixels tall with their top at `top`,
// `xScale` pixels per unit across, slanted by `slant` pixels per pixel of
// height, `gap` units between letters.
struct WordLayout {
    double left = 0.0;
    double top = 0.0;
    double height = 100.0;
    double xScale = 1.0;
    double slant = 0.0;
    double gap = 6.0;
};

double WordWidthUnits(std::string_view word, const LetterStyle& style, double gap);
// Where the point `u` (letter units) of the word's letter `index` lands.
Vec2 LetterPoint(std::string_view word, const LetterStyle& style, const WordLayout& layout, std::size_t index, Vec2 u);
Shape WordShape(std::string_view word, const LetterStyle& style, const WordLayout& layout);

}  // namespace artgen
