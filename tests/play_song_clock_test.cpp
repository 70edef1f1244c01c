// The player tool's sound runs on the song's clock: a render's first sound
// is where the song's first note is, whatever the virtual PC did before the
// music started (the card's start-up, a long sample upload), and the file
// is exactly as long as the song's playing time or --seconds, on each card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "modwriter.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using modwriter::Cell;
using modwriter::Module;
using modwriter::note;
using program_run::kPlayTool;
using program_run::Launch;
using testing_pc::TempDir;

// A loud looped square wave: the first frame past the threshold is the note.
modwriter::Sample Square(std::size_t bytes) {
    std::vector<std::int8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = (i / 16) % 2 == 0 ? 100 : -100;
    }
    return modwriter::Sample{"square", data, 0, 64, 0, static_cast<std::uint32_t>(bytes)};
}

constexpr Cell kSpeed6 = {0, 0, 0xF, 6};

struct Fixture {
    const char* name;
    std::vector<std::uint8_t> bytes;
    double firstNote;  // seconds into the song
};

// Fifteen samples of 60 KB: their upload through the ports takes the
// virtual PC the better part of a second. The note comes on row 2.
Fixture LargeSampleSet() {
    Module m(4);
    for (int n = 1; n <= 15; ++n) {
        m.sample(n) = Square(60000);
    }
    m.cell(0, 0, 0) = kSpeed6;
    m.cell(0, 2, 1) = {note("C-2"), 15, 0, 0};
    m.order = {0};
    return {"large sample set", m.write(), 2 * 6 * 0.02};
}

// Eight rows, the note on the first.
Fixture ShortSong() {
    Module m(4);
    m.sample(1) = Square(2000);
    m.cell(0, 0, 0) = {note("A-2"), 1, 0xF, 3};
    m.cell(0, 7, 1) = {0, 0, 0xD, 0};
    m.order = {0};
    return {"short song", m.write(), 0.0};
}

// Speed 0 on row 5 stops it; the note is on row 3.
Fixture EndsOnAStop() {
    Module m(4);
    m.sample(1) = Square(2000);
    m.cell(0, 0, 0) = kSpeed6;
    m.cell(0, 3, 2) = {note("E-2"), 1, 0, 0};
    m.cell(0, 5, 0) = {0, 0, 0xF, 0};
    m.order = {0};
    return {"ends on a stop", m.write(), 3 * 6 * 0.02};
}

// Tempo 150 from the start, the note on row 4, tempo 90 from row 20 and a
// second pattern to come round from.
Fixture TempoChange() {
    Module m(4);
    m.sample(1) = Square(2000);
    m.cell(0, 0, 0) = {0, 0, 0xF, 150};
    m.cell(0, 0, 1) = kSpeed6;
    m.cell(0, 4, 3) = {note("G-2"), 1, 0, 0};
    m.cell(0, 20, 0) = {0, 0, 0xF, 90};
    m.cell(1, 10, 0) = {0, 0, 0xD, 0};
    m.order = {0, 1};
    return {"tempo change", m.write(), 4 * 6 * 2.5 / 150};
}

struct Wav {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    std::uint64_t firstSound = 0;  // the first frame with a sample past the threshold
};

Wav ReadWav(const std::filesystem::path& path) {
    const testing_pc::WavSound sound = testing_pc::ReadWavSound(path);
    Wav wav{sound.rate, sound.channels, sound.frames(), sound.frames()};
    // Above any card's idle level, well below the note's.
    constexpr int kThreshold = 1024;
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        if (std::abs(int{sound.samples[i]}) > kThreshold) {
            wav.firstSound = i / sound.channels;
            break;
        }
    }
    return wav;
}

// The playing time the tool's facts give, in seconds.
double InfoSeconds(const std::string& info) {
    std::smatch match;
    const std::regex length("length: +([0-9.]+) s");
    return std::regex_search(info, match, length) ? std::stod(match[1]) : -1.0;
}

TEST(PlaySongClock, TheSoundStartsOnTheFirstNoteAndLastsTheSongsPlayingTime) {
    TempDir dir;
    // The UltraSound's ticks fall on its 1.6 ms timer interrupts and its
    // notes ramp up for a millisecond or so before they pass the threshold;
    // a Sound Blaster's ticks fall on whole samples (444 of 22222 Hz for
    // 20 ms). The first note lands within that of the song's own time; a
    // tick (17..20 ms here) or a block of the Sound Blaster (46 ms) off is
    // far outside it.
    constexpr double kTickRounding = 0.004;
    for (const Fixture& fixture : {LargeSampleSet(), ShortSong(), EndsOnAStop(), TempoChange()}) {
        const std::filesystem::path module = dir.path() / "song.mod";
        dir.write("song.mod", std::string(fixture.bytes.begin(), fixture.bytes.end()));
        const program_run::Outcome info = program_run::Run(Launch{{kPlayTool, module.string(), "--info"}, {}, {}});
        const double seconds = InfoSeconds(info.out);
        for (const char* card : {"gus", "sb", "sbpro", "sb16"}) {
            for (const double asked : {0.0, 1.25}) {
                SCOPED_TRACE(std::string(fixture.name) + " on " + card + (asked > 0 ? ", --seconds 1.25" : ""));
                ASSERT_GT(seconds, 0) << info.out << info.err;
                const std::filesystem::path out = dir.path() / "out.wav";
                std::vector<std::string> args = {kPlayTool, module.string(), "--card", card, "--wav", out.string()};
                if (asked > 0) {
                    args.insert(args.end(), {"--seconds", "1.25"});
                }
                const program_run::Outcome render = program_run::Run(Launch{args, {}, {}});
                ASSERT_EQ(render.exitCode(), 0) << render.err;
                const Wav wav = ReadWav(out);
                ASSERT_GT(wav.rate, 0u);
                const double length = asked > 0 ? asked : seconds;
                if (asked > 0) {
                    EXPECT_EQ(wav.frames, static_cast<std::uint64_t>(std::llround(asked * wav.rate)));
                } else {
                    // --info gives the time to the millisecond.
                    EXPECT_NEAR(static_cast<double>(wav.frames), seconds * wav.rate, 0.0005 * wav.rate + 1);
                }
                if (fixture.firstNote < length) {
                    const double firstSound = static_cast<double>(wav.firstSound) / wav.rate;
                    EXPECT_NEAR(firstSound, fixture.firstNote, kTickRounding);
                }
            }
        }
    }
}

}  // namespace
