// Artwork generator: the six pictures, the end screen and the two fonts of
// the demo, drawn from geometry and text art, byte-identical on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "palette.h"

namespace artgen {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row from the top, 0 = transparent
    Palette palette{};
};

Picture HorizontalShip();
Picture DiagonalShip();
Picture Ball();
Picture GroupLogo();
Picture Presents();
Picture TitleLogo();

// 15 rows x 80 cells of character and attribute bytes.
std::vector<std::uint8_t> EndScreen();
inline constexpr int kEndRows = 15;
inline constexpr int kEndColumns = 80;

// 256 glyphs, one byte per row, bit 7 the leftmost pixel.
std::vector<std::uint8_t> Font8x8();
std::vector<std::uint8_t> Font8x16();

// The uncompressed 256-colour picture file: "RIX3", width, height, 0xAF,
// 0x00, palette, pixels.
std::vector<std::uint8_t> EncodeRix(const Picture& picture);

struct Asset {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The menu icon, size x size pixels of red, green, blue and alpha bytes.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};
RgbaImage Icon(int size);

// Every output file, named as it is written.
std::vector<Asset> GenerateAssets();

}  // namespace artgen
