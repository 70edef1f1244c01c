// A virtual PC for tests: console output captured, a temporary directory
// as the program's current directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "platform/pc.h"

namespace testing_pc {

class CapturingTerminal : public platform::Terminal {
public:
    void out(std::string_view text) override { out_ += text; }
    void err(std::string_view text) override { err_ += text; }
    const std::string& outText() const { return out_; }
    const std::string& errText() const { return err_; }

private:
    std::string out_;
    std::string err_;
};

// A fresh directory under the system's temporary folder, removed again.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const;
    // Copies a file of the source tree's assets/ folder in, if it is there.
    bool copyAsset(const std::string& name) const;

private:
    std::filesystem::path path_;
};

struct TestPc {
    explicit TestPc(platform::DosConfig dos = {});
    CapturingTerminal terminal;
    std::unique_ptr<platform::Pc> pc;
};

std::string ReadAsset(const std::string& name);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Little-endian fields of a file's bytes (a WAV header's).
std::uint16_t Le16(const std::string& bytes, std::size_t at);
std::uint32_t Le32(const std::string& bytes, std::size_t at);
std::uint64_t Le64(const std::string& bytes, std::size_t at);

// A WAV file as the programs write it (16-bit PCM, the 44-byte header):
// its format and its interleaved samples; no channels when it is not one.
struct WavSound {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};
WavSound ReadWavSound(const std::filesystem::path& path);

// A PNG file read back as 8-bit RGB; 0 x 0 when it cannot be read.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const RgbPicture&) const = default;
};
RgbPicture ReadPngRgb(const std::filesystem::path& path);

// `text` with every `from` replaced by `to`, as the tables of command lines
// put the fixtures' folder into their cases.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace testing_pc
