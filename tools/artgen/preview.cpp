#include "preview.h"

#include <array>
#include <cstdio>
#include <string>

#ifdef ARTGEN_HAVE_PNG
#include <png.h>
#endif

namespace artgen {

namespace {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Image(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w * h * 3), 0) {}

    void Put(int x, int y, Rgb c) {
        const auto at = static_cast<std::size_t>((y * width + x) * 3);
        rgb[at] = static_cast<std::uint8_t>(c.r);
        rgb[at + 1] = static_cast<std::uint8_t>(c.g);
        rgb[at + 2] = static_cast<std::uint8_t>(c.b);
    }
};

// The 16 colours of the text mode.
constexpr std::array<Rgb, 16> kTextColours{{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

Rgb PaletteColour(const Palette& pal, int index) {
    const auto at = static_cast<std::size_t>(index * 3);
    const auto scale = [](int v) { return v * 255 / 63; };
    return {scale(pal[at]), scale(pal[at + 1]), scale(pal[at + 2])};
}

#ifdef ARTGEN_HAVE_PNG
// Rows of `channels` bytes a pixel: 3 for RGB, 4 for RGB with alpha.
bool WritePng(const std::filesystem::path& path, int width, int height, const std::uint8_t* data, int channels) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, data + static_cast<std::size_t>(y * width * channels));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}
#else
bool WritePng(const std::filesystem::path&, int, int, const std::uint8_t*, int) { return false; }
#endif

int Read16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// A picture drawn 4x with the shared palette, framed by a grey border so the
// black background shows where the canvas ends.
Image PicturePreview(const std::vector<std::uint8_t>& rix) {
    constexpr int kScale = 4;
    const int w = Read16(rix, 4);
    const int h = Read16(rix, 6);
    const Palette pal = BasePalette();
    Image img(w * kScale + 4, h * kScale + 4);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            img.Put(x, y, {60, 60, 60});
        }
    }
    for (int y = 0; y < h * kScale; ++y) {
        for (int x = 0; x < w * kScale; ++x) {
            const int index = rix[static_cast<std::size_t>(778 + (y / kScale) * w + x / kScale)];
            img.Put(x + 2, y + 2, PaletteColour(pal, index));
        }
    }
    return img;
}

void DrawGlyph(Image& img, const std::vector<std::uint8_t>& font, int rows, int code, int x0, int y0, int scale,
               Rgb fg) {
    for (int r = 0; r < rows; ++r) {
        const int bits = font[static_cast<std::size_t>(code * rows + r)];
        for (int c = 0; c < 8; ++c) {
            if ((bits & (0x80 >> c)) == 0) {
                continue;
            }
            for (int sy = 0; sy < scale; ++sy) {
                for (int sx = 0; sx < scale; ++sx) {
                    img.Put(x0 + c * scale + sx, y0 + r * scale + sy, fg);
                }
            }
        }
    }
}

Image FontSheet(const std::vector<std::uint8_t>& font, int rows) {
    constexpr int kScale = 3;
    const int cellW = 8 * kScale + 4;
    const int cellH = rows * kScale + 4;
    Image img(16 * cellW, 16 * cellH);
    for (int code = 0; code < 256; ++code) {
        const int x0 = (code % 16) * cellW;
        const int y0 = (code / 16) * cellH;
        for (int y = 0; y < cellH; ++y) {
            for (int x = 0; x < cellW; ++x) {
                const bool edge = x < 2 || y < 2 || x >= cellW - 2 || y >= cellH - 2;
                img.Put(x0 + x, y0 + y, edge ? Rgb{40, 40, 70} : Rgb{0, 0, 0});
            }
        }
        DrawGlyph(img, font, rows, code, x0 + 2, y0 + 2, kScale, {230, 230, 230});
    }
    return img;
}

Image EndScreenPreview(const std::vector<std::uint8_t>& screen, const std::vector<std::uint8_t>& font) {
    Image img(kEndColumns * 8, kEndRows * 16);
    for (int row = 0; row < kEndRows; ++row) {
        for (int col = 0; col < kEndColumns; ++col) {
            const auto at = static_cast<std::size_t>((row * kEndColumns + col) * 2);
            DrawGlyph(img, font, 16, screen[at], col * 8, row * 16, 1, kTextColours[screen[at + 1] & 15]);
        }
    }
    return img;
}

const std::vector<std::uint8_t>* Find(const std::vector<Asset>& assets, const std::string& name) {
    for (const Asset& a : assets) {
        if (a.name == name) {
            return &a.bytes;
        }
    }
    return nullptr;
}

bool WritePng(const std::filesystem::path& path, const Image& img) {
    return WritePng(path, img.width, img.height, img.rgb.data(), 3);
}

}  // namespace

bool WriteIconPng(const RgbaImage& icon, const std::filesystem::path& path) {
    return WritePng(path, icon.width, icon.height, icon.rgba.data(), 4);
}

bool WritePreviews(const std::vector<Asset>& assets, const std::filesystem::path& dir) {
    bool ok = true;
    for (const Asset& a : assets) {
        if (a.name.ends_with(".rix")) {
            ok = WritePng(dir / (a.name.substr(0, a.name.size() - 4) + ".png"), PicturePreview(a.bytes)) && ok;
        }
    }
    const auto* font8 = Find(assets, "font8x8.bin");
    const auto* font16 = Find(assets, "font8x16.bin");
    const auto* screen = Find(assets, "endscreen.bin");
    if (font8 == nullptr || font16 == nullptr || screen == nullptr) {
        return false;
    }
    ok = WritePng(dir / "font8x8.png", FontSheet(*font8, 8)) && ok;
    ok = WritePng(dir / "font8x16.png", FontSheet(*font16, 16)) && ok;
    ok = WritePng(dir / "endscreen.png", EndScreenPreview(*screen, *font16)) && ok;
    return ok;
}

}  // namespace artgen
