// RGB pictures as PNG files.
#pragma once

#include <filesystem>
#include <string>

#include "host/frame.h"

namespace host {

// Writes `image` as an 8-bit RGB PNG; returns an error message, or empty.
std::string WritePng(const std::filesystem::path& path, const RgbImage& image);

}  // namespace host
