#include "tests/test_pc.h"

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_pc {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zindelor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder: " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
}

bool TempDir::copyAsset(const std::string& name) const {
    const std::filesystem::path source = std::filesystem::path(ZINDELOR_ASSETS_DIR) / name;
    if (!std::filesystem::exists(source)) {
        return false;
    }
    std::filesystem::copy_file(source, path_ / name, std::filesystem::copy_options::overwrite_existing);
    return true;
}

std::string ReadAsset(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZINDELOR_ASSETS_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t Le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    return Le16(bytes, at) | (static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16);
}

std::uint64_t Le64(const std::string& bytes, std::size_t at) {
    return Le32(bytes, at) | (static_cast<std::uint64_t>(Le32(bytes, at + 4)) << 32);
}

WavSound ReadWavSound(const std::filesystem::path& path) {
    const std::string bytes = ReadFile(path);
    WavSound wav;
    if (bytes.size() < 44) {
        return wav;
    }
    wav.channels = Le16(bytes, 22);
    wav.rate = Le32(bytes, 24);
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
        wav.samples.push_back(static_cast<std::int16_t>(Le16(bytes, at)));
    }
    return wav;
}

RgbPicture ReadPngRgb(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbPicture out;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        return out;
    }
    png.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        return {};
    }
    out.width = static_cast<int>(png.width);
    out.height = static_cast<int>(png.height);
    return out;
}

TestPc::TestPc(platform::DosConfig dos) {
    platform::PcConfig config;
    config.dos = std::move(dos);
    config.font8x8 = assets::Embedded("font8x8.bin");
    pc = std::make_unique<platform::Pc>(terminal, std::move(config));
}

}  // namespace testing_pc
