// Writes the loader fuzzer's seed corpus: small modules of each layout and
// signature, with looped, unlooped, empty and over-long samples.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modwriter.h"

namespace {

std::vector<std::int8_t> Wave(std::size_t length, int step) {
    std::vector<std::int8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<std::int8_t>((static_cast<int>(i) * step) % 256 - 128);
    }
    return data;
}

modwriter::Module Song(int channels, int patterns) {
    modwriter::Module m(channels);
    m.title = "seed";
    m.sample(1) = modwriter::Sample{"looped", Wave(512, 5), 0, 64, 64, 256};
    m.sample(2) = modwriter::Sample{"plain", Wave(300, 3), 3, 40, 0, 0};
    m.sample(5) = modwriter::Sample{"tuned", Wave(64, 11), 15, 64, 0, 32};
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < modwriter::kRows; row += 4) {
            const int channel = (row / 4) % channels;
            m.cell(p, row, channel) = {modwriter::periodOfSemitone((row + p) % 36),
                                       static_cast<std::uint8_t>(1 + row % 2), static_cast<std::uint8_t>(row % 16),
                                       static_cast<std::uint8_t>(row * 3)};
        }
        m.order.push_back(static_cast<std::uint8_t>(p));
    }
    return m;
}

void Write(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    Write(dir, "mk-4ch.mod", Song(4, 2).write());
    modwriter::Module bang = Song(4, 1);
    bang.signature = "M!K!";
    Write(dir, "mk-bang.mod", bang.write());
    Write(dir, "6chn.mod", Song(6, 2).write());
    Write(dir, "16ch.mod", Song(16, 1).write());
    Write(dir, "32ch.mod", Song(32, 1).write());
    Write(dir, "15-samples.mod", Song(4, 2).write15());

    modwriter::Module later = Song(4, 1);
    later.order = {0, 0, 3};
    later.songLength = 1;  // entries after the played ones still count
    Write(dir, "late-orders.mod", later.write());

    modwriter::Module longSample = Song(4, 1);
    longSample.sample(3) = modwriter::Sample{"long", Wave(70000, 7), 0, 64, 60000, 9000};
    longSample.sample(4) = modwriter::Sample{"after", Wave(100, 9), 0, 64, 0, 0};
    Write(dir, "long-sample.mod", longSample.write());
    return 0;
}
