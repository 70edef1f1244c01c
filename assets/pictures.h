// The six pictures the program carries (uncompressed RIX3: a ten-byte
// header, a 768-byte palette, then the pixels) and the text-mode end screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace assets {

enum class Picture : std::uint8_t { HorizontalShip, DiagonalShip, Ball, GroupLogo, Presents, TitleLogo };
constexpr int kPictureCount = 6;

// In the order they are stored in the program.
constexpr std::array<std::string_view, kPictureCount> kPictureFiles = {
    "hship.rix", "dship.rix", "ball.rix", "grouplogo.rix", "presents.rix", "titlelogo.rix"};

constexpr std::uint32_t kWidthOffset = 4;
constexpr std::uint32_t kHeightOffset = 6;
constexpr std::uint32_t kPaletteOffset = 10;
// The last four palette bytes take the sprite header: the sprite starts here.
constexpr std::uint32_t kSpriteOffset = 774;
constexpr std::uint32_t kPixelsOffset = 778;

constexpr std::string_view kEndScreenFile = "endscreen.bin";
constexpr std::uint16_t kEndScreenBytes = 2400;
constexpr std::string_view kFont8x8File = "font8x8.bin";
constexpr std::string_view kFont8x16File = "font8x16.bin";

}  // namespace assets
