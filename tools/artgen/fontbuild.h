// Building bitmap fonts from text art and from rules.
//
// Text art lists glyphs one after another. A glyph starts with a header line:
// the character itself (or its code as 0xNN), optionally followed by @ROW,
// the row where its drawing starts (0 when left out). Rows of exactly eight
// '.' and '#' follow, '#' for a set pixel; rows not listed stay blank.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace artgen {

// 256 glyphs of `rows` bytes each, bit 7 the leftmost pixel.
using Font = std::vector<std::uint8_t>;

Font ParseFontArt(std::string_view art, int rows);

// Adds the rule-drawn glyphs: the box-drawing characters 0xB3..0xDA with
// their single lines crossing at column 3 and row `centreRow`, the blocks
// 0xDB..0xDF and the shades 0xB0..0xB2.
void AddBoxAndBlockGlyphs(Font& font, int rows, int centreRow);

}  // namespace artgen
