// Fixtures for the player's tests: a virtual PC with a chosen environment
// and memory managers, and small MOD-family files written byte by byte, so
// that a test can also make the malformed ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "platform/pc.h"
#include "tests/test_pc.h"

namespace player_fixture {

struct PcSetup {
    std::vector<std::string> environment;
    machine::EmsConfig ems;
    machine::XmsConfig xms;
    std::string directory = ".";
    std::uint32_t heapBytes = 160 * 1024;
};

struct FixturePc {
    explicit FixturePc(const PcSetup& setup = {}) {
        platform::PcConfig config;
        config.dos.environment = setup.environment;
        config.dos.directory = setup.directory;
        config.dos.heapBytes = setup.heapBytes;
        config.font8x8 = assets::Embedded("font8x8.bin");
        config.ems = setup.ems;
        config.xms = setup.xms;
        pc = std::make_unique<platform::Pc>(terminal, std::move(config));
    }
    // Declared before pc, which is built with it, so the terminal exists first and is destroyed
    // last.
    testing_pc::CapturingTerminal terminal;
    std::unique_ptr<platform::Pc> pc;
};

struct FixtureSample {
    // The length and loop fields count 16-bit words, so 10 stands for 20 bytes.
    std::uint16_t lengthWords = 0;
    std::uint8_t fineTune = 0;
    std::uint8_t volume = 64;
    std::uint16_t loopStartWords = 0;
    std::uint16_t loopLengthWords = 0;
    std::vector<std::uint8_t> data;  // written as given, whatever lengthWords says
};

// A module file; by default one empty four-channel pattern and no samples.
struct FixtureModule {
    std::string signature = "M.K.";
    int channels = 4;
    bool fifteenSamples = false;
    std::uint8_t songLength = 1;
    std::array<std::uint8_t, 128> order{};
    std::array<FixtureSample, 31> samples{};
    std::vector<std::vector<std::uint8_t>> patterns;  // packed, channels * 256 bytes each

    // Numbers run from 1 to 31, as in the cells of a pattern; other values index outside the
    // array.
    FixtureSample& sample(int n) { return samples[static_cast<std::size_t>(n - 1)]; }

    // Grows the pattern list as needed.
    void cell(int pattern, int row, int channel, std::uint16_t period, std::uint8_t sampleNumber, std::uint8_t effect,
              std::uint8_t parameter) {
        // New patterns take their size from channels at this moment, so set channels before the
        // first cell; a later change leaves the patterns already made at their old size.
        while (static_cast<int>(patterns.size()) <= pattern) {
            patterns.emplace_back(static_cast<std::size_t>(channels) * 256, 0);
        }
        std::uint8_t* b = patterns[static_cast<std::size_t>(pattern)].data() + (row * channels + channel) * 4;
        // Sample 0x1F, period 448 (0x1C0), effect 0 and parameter 0x37 become 11 C0 F0 37: the
        // sample number is split into its two nibbles, and the period keeps its low 12 bits.
        b[0] = static_cast<std::uint8_t>((sampleNumber & 0xF0) | ((period >> 8) & 0x0F));
        b[1] = static_cast<std::uint8_t>(period);
        b[2] = static_cast<std::uint8_t>(((sampleNumber & 0x0F) << 4) | (effect & 0x0F));
        b[3] = parameter;
    }

    std::string bytes() const {
        std::string out(20, '\0');
        out.replace(0, 8, "fixture!");
        const int slots = fifteenSamples ? 15 : 31;
        for (int n = 0; n < slots; ++n) {
            const FixtureSample& s = samples[static_cast<std::size_t>(n)];
            // A header has 30 bytes: a 22-byte name, here one character that differs by slot, then
            // the numbers.
            std::string h(30, '\0');
            h[0] = static_cast<char>('a' + n);
            // Words go high byte first, so 1000 is written as 03 E8.
            auto be16 = [&](std::size_t at, std::uint16_t v) {
                h[at] = static_cast<char>(v >> 8);
                h[at + 1] = static_cast<char>(v);
            };
            be16(22, s.lengthWords);
            h[24] = static_cast<char>(s.fineTune);
            h[25] = static_cast<char>(s.volume);
            be16(26, s.loopStartWords);
            be16(28, s.loopLengthWords);
            out += h;
        }
        out += static_cast<char>(songLength);
        out += '\x7F';
        out.append(reinterpret_cast<const char*>(order.data()), order.size());
        if (!fifteenSamples) {
            out += signature;
        }
        // The scan covers all 128 entries, not just the song length, so an entry of 200 at any
        // position gives 201 patterns. Numbers with no stored pattern are filled with zeros, and
        // stored patterns above the highest entry are left out.
        int highest = 0;
        for (std::uint8_t o : order) {
            highest = std::max<int>(highest, o);
        }
        for (int p = 0; p <= highest; ++p) {
            if (p < static_cast<int>(patterns.size())) {
                const auto& bytes = patterns[static_cast<std::size_t>(p)];
                out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            } else {
                out.append(static_cast<std::size_t>(channels) * 256, '\0');
            }
        }
        // Sample data follows in slot order without padding, so the fifteen-sample layout drops
        // samples 16 to 31 even when they are filled.
        for (int n = 0; n < slots; ++n) {
            const auto& d = samples[static_cast<std::size_t>(n)].data;
            out.append(reinterpret_cast<const char*>(d.data()), d.size());
        }
        return out;
    }
};

// A sample of `bytes` bytes (even), with data 1, 2, 3 ... so that every
// byte's place shows.
inline FixtureSample CountingSample(std::uint32_t bytes, std::uint16_t loopStartWords = 0,
                                    std::uint16_t loopLengthWords = 0) {
    FixtureSample s;
    // An odd size would leave the last byte outside the stated length, and sizes from 131072 up
    // would not fit the 16-bit field.
    s.lengthWords = static_cast<std::uint16_t>(bytes / 2);
    s.loopStartWords = loopStartWords;
    s.loopLengthWords = loopLengthWords;
    s.data.resize(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        // The values step by 7 from 1, as 1, 8, 15, and repeat after 256 bytes; two places less
        // than 256 apart differ.
        s.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return s;
}

}  // namespace player_fixture
