// PNG previews of the generated files, for looking at the artwork.
#pragma once

#include <filesystem>
#include <vector>

#include "artgen.h"

namespace artgen {

// Returns false when a file cannot be written or previews are not built in.
bool WritePreviews(const std::vector<Asset>& assets, const std::filesystem::path& dir);

// The menu icon as a PNG file with transparency; false when it cannot be written.
bool WriteIconPng(const RgbaImage& icon, const std::filesystem::path& path);

}  // namespace artgen
