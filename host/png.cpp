#include "host/png.h"

#include <png.h>

namespace host {

std::string WritePng(const std::filesystem::path& path, const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        return "cannot write " + path.string() + ": the picture has no pixels or the wrong size";
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    png.flags = PNG_IMAGE_FLAG_FAST;  // a recording writes thousands of these
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), image.width * 3, nullptr);
    const std::string error = ok ? "" : "cannot write " + path.string() + ": " + png.message;
    png_image_free(&png);
    return error;
}

}  // namespace host
