#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/files/wav.h"
#include "tests/test_pc.h"

namespace {

using testing_pc::TempDir;

std::vector<std::int16_t> DataOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples;
    for (std::size_t at = host::WavWriter::kHeaderBytes; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8)));
    }
    return samples;
}

// Pieces far larger than the writer's buffer, and many small ones, in the
// file's own format and spread or mixed down, arrive whole and in order,
// in place of a longer file that was there before.
TEST(WavWriterBlocks, LargeAndSmallPiecesArriveWholeInOrder) {
    struct Case {
        const char* name;
        int fileChannels;   // set by the first piece
        int laterChannels;  // of the pieces after it
    };
    const Case cases[] = {{"same format", 2, 2}, {"mono spread", 2, 1}, {"stereo mixed down", 1, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const auto path = dir.path() / "out.wav";
        std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'U');
        host::WavWriter wav(path.string());
        ASSERT_EQ(wav.open(), "");
        std::vector<std::int16_t> want;
        const std::int16_t opening[2] = {7, -7};
        wav.play(opening, 1, k.fileChannels, 44100);
        want.insert(want.end(), opening, opening + k.fileChannels);
        std::int16_t next = -32768;
        for (const std::size_t frames : {std::size_t{70001}, std::size_t{1}, std::size_t{333}, std::size_t{40000}}) {
            std::vector<std::int16_t> piece;
            for (std::size_t i = 0; i < frames * static_cast<std::size_t>(k.laterChannels); ++i) {
                piece.push_back(next);
                next = static_cast<std::int16_t>(next + 7919);
            }
            wav.play(piece.data(), frames, k.laterChannels, 44100);
            for (std::size_t f = 0; f < frames; ++f) {
                const std::int16_t* frame = &piece[f * static_cast<std::size_t>(k.laterChannels)];
                if (k.fileChannels == k.laterChannels) {
                    want.insert(want.end(), frame, frame + k.laterChannels);
                } else if (k.fileChannels == 2) {
                    want.insert(want.end(), {frame[0], frame[0]});
                } else {
                    want.push_back(static_cast<std::int16_t>((frame[0] + frame[1]) / 2));
                }
            }
        }
        ASSERT_EQ(wav.finish(), "");
        EXPECT_EQ(wav.frames(), want.size() / static_cast<std::size_t>(k.fileChannels));
        EXPECT_EQ(DataOf(path), want);
    }
}

std::uint32_t RateOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t h[28] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    return static_cast<std::uint32_t>(h[24] | (h[25] << 8) | (h[26] << 16)) | (static_cast<std::uint32_t>(h[27]) << 24);
}

// A card that changes its rate before its first sound (the UltraSound before
// the program sets its voices) restarts the file at the new rate with as
// long a silence; after real sound, sound at another rate is resampled.
TEST(WavWriterRates, SilenceBeforeARateChangeIsRetimedAndLaterSoundResampled) {
    TempDir dir;
    const auto path = dir.path() / "out.wav";
    host::WavWriter wav(path.string());
    ASSERT_EQ(wav.open(), "");
    const std::vector<std::int16_t> silence(2 * 44100, 0);
    wav.play(silence.data(), 44100, 2, 44100);  // one second of silence at 44100
    std::vector<std::int16_t> tone(2 * 1000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(i + 1);
    }
    wav.play(tone.data(), 1000, 2, 19293);
    // Twice the rate after real sound: every second frame is kept.
    wav.play(tone.data(), 1000, 2, 38586);
    ASSERT_EQ(wav.finish(), "");
    EXPECT_EQ(RateOf(path), 19293u);
    const std::vector<std::int16_t> data = DataOf(path);
    ASSERT_EQ(data.size(), 2u * (19293 + 1000 + 500));
    EXPECT_EQ(data[2 * 19292], 0);
    EXPECT_EQ(data[2 * 19293], 1);  // the tone starts right after one second of silence
    EXPECT_EQ(data[2 * (19293 + 1000)], 1);
    EXPECT_EQ(data[2 * (19293 + 1001)], 5);  // frame 2 of the tone: samples 4 and 5 are 5 and 6
    EXPECT_EQ(data[2 * (19293 + 1001) + 1], 6);
}

}  // namespace
