#include "tests/test_pc.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace testing_pc {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("zindelor-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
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

TestPc::TestPc(platform::DosConfig dos) {
    platform::PcConfig config;
    config.dos = std::move(dos);
    config.font8x8 = assets::Embedded("font8x8.bin");
    pc = std::make_unique<platform::Pc>(terminal, std::move(config));
}

}  // namespace testing_pc
