#include "artgen.h"

namespace artgen {

std::vector<std::uint8_t> EncodeRix(const Picture& picture) {
    std::vector<std::uint8_t> out{'R', 'I', 'X', '3'};
    const auto put16 = [&out](int v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    };
    put16(picture.width);
    put16(picture.height);
    out.push_back(0xAF);
    out.push_back(0x00);
    out.insert(out.end(), picture.palette.begin(), picture.palette.end());
    out.insert(out.end(), picture.pixels.begin(), picture.pixels.end());
    return out;
}

std::vector<Asset> GenerateAssets() {
    return {
        {"hship.rix", EncodeRix(HorizontalShip())},
        {"dship.rix", EncodeRix(DiagonalShip())},
        {"ball.rix", EncodeRix(Ball())},
        {"grouplogo.rix", EncodeRix(GroupLogo())},
        {"presents.rix", EncodeRix(Presents())},
        {"titlelogo.rix", EncodeRix(TitleLogo())},
        {"endscreen.bin", EndScreen()},
        {"font8x8.bin", Font8x8()},
        {"font8x16.bin", Font8x16()},
    };
}

}  // namespace artgen
