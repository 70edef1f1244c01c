// The player tool's sound runs on the song's clock: a render's first sound
// is where the song's first note is, whatever the virtual PC did before the
// music started (the card's start-up, a long sample upload), and the file
// is exactly as long as the song plays on the card, or --seconds.
#include <gtest/gtest.h>

#include <algorithm>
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

// The playing time the tool's facts give, in seconds: the replayer's own,
// or the card's where --info gives one for it.
double InfoSeconds(const std::string& info, const std::string& card = "") {
    std::smatch match;
    if (!card.empty() && std::regex_search(info, match, std::regex("cards: .*" + card + " ([0-9.]+) s"))) {
        return std::stod(match[1]);
    }
    const std::regex length("length: +([0-9.]+) s");
    return std::regex_search(info, match, length) ? std::stod(match[1]) : -1.0;
}

const char* CardName(const std::string& card) { return card == "gus" ? "UltraSound" : "Sound Blaster"; }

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
                    // --info gives the card's time to the millisecond.
                    const double cardSeconds = InfoSeconds(info.out, CardName(card));
                    EXPECT_NEAR(static_cast<double>(wav.frames), cardSeconds * wav.rate, 0.0005 * wav.rate + 1);
                }
                if (fixture.firstNote < length) {
                    const double firstSound = static_cast<double>(wav.firstSound) / wav.rate;
                    EXPECT_NEAR(firstSound, fixture.firstNote, kTickRounding);
                }
            }
        }
    }
}

// A song that tells its passes apart by level: a loud note on its first
// row, cut on the second; a quiet one on its last row (or on the row that
// stops it), which sounds up to the song's end. Two orders of six-tick rows.
struct PassSong {
    const char* name;
    int tempo;
    bool stops;  // speed 0 on the quiet note's row instead of a last row
};

constexpr int kStopRow = 40;

std::vector<std::uint8_t> PassSongBytes(const PassSong& song) {
    Module m(4);
    m.sample(1) = Square(64);
    m.cell(0, 0, 0) = {note("C-2"), 1, 0xC, 64};
    m.cell(0, 0, 1) = {0, 0, 0xF, static_cast<std::uint8_t>(song.tempo)};
    m.cell(0, 0, 2) = kSpeed6;
    m.cell(0, 1, 0) = {0, 0, 0xC, 0};
    const int last = song.stops ? kStopRow : 63;
    m.cell(1, last, 3) = {note("C-2"), 1, 0xC, 12};
    if (song.stops) {
        m.cell(1, last, 1) = {0, 0, 0xF, 0};
    }
    m.order = {0, 1};
    return m.write();
}

struct Levels {
    std::uint32_t rate = 0;
    std::vector<int> peaks;  // per frame, over the channels
    std::uint64_t frames() const { return peaks.size(); }
    // Frames where the level rises past `threshold` after at least half a
    // second below it: the start of each loud stretch.
    std::vector<std::uint64_t> onsets(int threshold) const {
        std::vector<std::uint64_t> found;
        std::uint64_t quietSince = 0;
        bool quiet = true;
        for (std::uint64_t f = 0; f < peaks.size(); ++f) {
            if (peaks[f] > threshold) {
                if (quiet && (found.empty() || f - quietSince > rate / 2)) {
                    found.push_back(f);
                }
                quiet = false;
            } else if (!quiet) {
                quiet = true;
                quietSince = f;
            }
        }
        return found;
    }
    int peakFrom(std::uint64_t from) const {
        int top = 0;
        for (std::uint64_t f = from; f < peaks.size(); ++f) {
            top = std::max(top, peaks[f]);
        }
        return top;
    }
};

Levels ReadLevels(const std::filesystem::path& path) {
    const testing_pc::WavSound sound = testing_pc::ReadWavSound(path);
    Levels levels{sound.rate, std::vector<int>(sound.frames(), 0)};
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        int& peak = levels.peaks[i / sound.channels];
        peak = std::max(peak, std::abs(int{sound.samples[i]}));
    }
    return levels;
}

// A whole render ends where the song ends as the card plays it: the card's
// own render past the end (--seconds, which is exact) shows where its next
// pass begins, and the whole render stops there, every note of the song
// heard and nothing of the next pass; --repeat 1 ends where the third pass
// would begin. The cards' ticks are not 2.5 / tempo seconds: the UltraSound
// counts whole 100 us units on 1.6 ms interrupts, the Sound Blaster whole
// samples, so at these tempos a render of the replayer's own time misses
// the end by 5 to 15 ms.
TEST(PlaySongClock, AWholeRenderEndsWhereTheCardEndsTheSong) {
    TempDir dir;
    // The onsets of a pass are found to a few frames (the UltraSound takes a
    // tick's changes within the interrupt, and ramps a note up).
    constexpr double kOnsetTolerance = 0.001;
    for (const PassSong& song : {PassSong{"tempo 125", 125, false}, PassSong{"tempo 97", 97, false},
                                 PassSong{"tempo 150", 150, false}, PassSong{"F00 stop", 97, true}}) {
        const std::vector<std::uint8_t> bytes = PassSongBytes(song);
        dir.write("pass.mod", std::string(bytes.begin(), bytes.end()));
        const std::string module = (dir.path() / "pass.mod").string();
        const double tick = 2.5 / song.tempo;
        // The stopping row plays one tick.
        const double ideal = (song.stops ? (64 + kStopRow) * 6 + 1 : 128 * 6) * tick;
        for (const char* card : {"gus", "sb16"}) {
            SCOPED_TRACE(std::string(song.name) + " on " + card);
            auto render = [&](std::vector<std::string> settings, const std::string& name) {
                const std::filesystem::path out = dir.path() / name;
                std::vector<std::string> args = {kPlayTool, module, "--card", card, "--wav", out.string()};
                args.insert(args.end(), settings.begin(), settings.end());
                const program_run::Outcome run = program_run::Run(Launch{args, {}, {}});
                EXPECT_EQ(run.exitCode(), 0) << run.err;
                return ReadLevels(out);
            };
            const Levels whole = render({}, "whole.wav");
            const Levels twice = render({"--repeat", "1"}, "twice.wav");
            const Levels beyond = render({"--seconds", std::to_string(3 * ideal + 1)}, "beyond.wav");
            ASSERT_GT(whole.rate, 0u);
            const double rate = whole.rate;
            const int loud = beyond.peakFrom(0);
            ASSERT_GT(loud, 2000);
            const std::vector<std::uint64_t> passes = beyond.onsets(loud / 2);
            ASSERT_FALSE(passes.empty());
            const int quiet = loud / 8;

            // Every note heard: the quiet note sounds in the render's last frame.
            EXPECT_GT(whole.peaks.back(), quiet / 2) << "the last frame is the song's last note";
            // The quiet note starts the last row (or the stopping tick): the
            // render ends a row after it (a tick), to within a tick.
            const std::vector<std::uint64_t> quietNotes = whole.onsets(quiet / 2);
            ASSERT_EQ(quietNotes.size(), 2u) << "the loud note and the quiet one";
            const double lastNote = static_cast<double>(whole.frames() - quietNotes[1]) / rate;
            EXPECT_NEAR(lastNote, song.stops ? tick : 6 * tick, tick);
            // Nothing of the next pass: after the first note, nothing loud.
            EXPECT_LT(whole.peakFrom(passes[0] + whole.rate / 2), loud / 2);

            if (song.stops) {
                EXPECT_EQ(passes.size(), 1u) << "a stopped song has no next pass";
                EXPECT_EQ(twice.frames(), whole.frames()) << "nor does --repeat give it one";
                EXPECT_NEAR(static_cast<double>(whole.frames()), ideal * rate, tick * rate)
                    << "within a tick of its own time";
                // On the UltraSound a tick is 16 or 17 interrupts here, and the note ramps up for a millisecond.
                EXPECT_NEAR(static_cast<double>(whole.frames() - quietNotes[1]), tick * rate, 0.003 * rate)
                    << "the song ends with the tick that stops it";
                continue;
            }
            ASSERT_GE(passes.size(), 3u);
            EXPECT_NEAR(static_cast<double>(whole.frames()), static_cast<double>(passes[1] - passes[0]),
                        kOnsetTolerance * rate);
            EXPECT_NEAR(static_cast<double>(twice.frames()), static_cast<double>(passes[2] - passes[0]),
                        kOnsetTolerance * rate);
            EXPECT_LT(twice.peakFrom(passes[1] + twice.rate / 2), loud / 2) << "--repeat 1 holds no third pass";
        }
    }
}

}  // namespace
