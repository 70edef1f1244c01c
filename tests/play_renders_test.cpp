// Renders of the player tool's play options, read back from the WAV files
// they write: repeats through the loop point, the start order (in the
// trace), muting and soloing on the card's output side, the gain (inside the
// UltraSound, before its saturation), the fade, and several files into a
// folder, one WAV each.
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

#include "tests/player_fixture.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using program_run::Launch;
using program_run::Outcome;

struct Wav {
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
    int peak() const {
        int top = 0;
        for (const std::int16_t s : samples) {
            top = std::max(top, std::abs(int{s}));
        }
        return top;
    }
};

Wav ReadWav(const std::filesystem::path& path) {
    testing_pc::WavSound sound = testing_pc::ReadWavSound(path);
    if (sound.channels == 0) {
        ADD_FAILURE() << path << " is no WAV file";
    }
    return {sound.rate, std::move(sound.samples)};
}

// Two orders of one-tick rows: 128 ticks, 2.56 s. Channel 1 holds a looped
// square tone from the first row on; the other channels are silent.
std::string ToneModule() {
    player_fixture::FixtureModule m;
    m.songLength = 2;
    m.order[1] = 1;
    m.sample(1).lengthWords = 32;
    m.sample(1).loopStartWords = 0;
    m.sample(1).loopLengthWords = 32;
    m.sample(1).data.assign(32, 0x60);
    m.sample(1).data.resize(64, 0xA0);
    m.cell(0, 0, 0, 428, 1, 0xF, 0x01);
    m.cell(1, 0, 1, 0, 0, 0xF, 0x01);
    return m.bytes();
}

constexpr double kToneSeconds = 2.56;

Wav Render(const testing_pc::TempDir& dir, const std::vector<std::string>& settings, const std::string& name) {
    const std::string out = (dir.path() / name).string();
    std::vector<std::string> args = {program_run::kPlayTool, (dir.path() / "tone.mod").string(), "--wav", out};
    args.insert(args.end(), settings.begin(), settings.end());
    const Outcome run = program_run::Run(Launch{args, {}, {}});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    return ReadWav(out);
}

class PlayRenders : public testing::TestWithParam<const char*> {};

TEST_P(PlayRenders, RepeatsAddWholePassesAndMutingSilencesTheChannel) {
    testing_pc::TempDir dir;
    dir.write("tone.mod", ToneModule());
    const std::vector<std::string> card = {"--card", GetParam()};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), card.begin(), card.end());
        return more;
    };
    const Wav once = Render(dir, with({}), "once.wav");
    const Wav twice = Render(dir, with({"--repeat", "1"}), "twice.wav");
    const Wav thrice = Render(dir, with({"--repeat", "2"}), "thrice.wav");
    ASSERT_GT(once.rate, 0u);
    ASSERT_GT(once.peak(), 1000);
    const long channels = GetParam() == std::string("sb") ? 1 : 2;
    const auto frames = [&](const Wav& w) { return static_cast<long>(w.samples.size()) / channels; };
    // Each pass adds the song's length: the sound runs on the song's clock,
    // so N passes are N times the length, to the rounding of one frame. The
    // UltraSound plays tempo 125's ticks in whole interrupts (twelve and a
    // half, 20 ms), the Sound Blaster in whole samples (444 at 22222 Hz).
    const double song = GetParam() == std::string("sb") ? 128.0 * 444 : kToneSeconds * once.rate;
    EXPECT_NEAR(static_cast<double>(frames(once)), song, 1.0);
    EXPECT_NEAR(static_cast<double>(frames(twice)), 2 * song, 1.0) << "twice the song's length";
    EXPECT_NEAR(static_cast<double>(frames(thrice)), 3 * song, 1.0) << "three times the song's length";

    // Muting on the card's output side: the channel is gone, the rest plays as before.
    EXPECT_EQ(Render(dir, with({"--mute", "1"}), "mute1.wav").peak(), 0);
    EXPECT_EQ(Render(dir, with({"--solo", "2-4"}), "solo2.wav").peak(), 0);
    EXPECT_EQ(Render(dir, with({"--mute", "2,3"}), "mute23.wav").samples, once.samples);
    EXPECT_EQ(Render(dir, with({"--solo", "1"}), "solo1.wav").samples, once.samples);

    // -6.02 dB halves the sound; a fade of the last second ends it in silence.
    const Wav half = Render(dir, with({"--gain", "-6.0206"}), "half.wav");
    EXPECT_NEAR(half.peak(), once.peak() / 2.0, 2.0);
    const Wav faded = Render(dir, with({"--fade", "1"}), "faded.wav");
    ASSERT_EQ(faded.samples.size(), once.samples.size());
    const std::size_t tail = static_cast<std::size_t>(0.02 * once.rate) * static_cast<std::size_t>(channels);
    const Wav last{once.rate,
                   std::vector<std::int16_t>(faded.samples.end() - static_cast<long>(tail), faded.samples.end())};
    EXPECT_LT(last.peak(), once.peak() / 20) << "the last 20 ms are nearly silent";
    const std::size_t middle = faded.samples.size() / 3;
    EXPECT_EQ(faded.samples[middle], once.samples[middle]) << "before the fade the sound is as it was";
}

INSTANTIATE_TEST_SUITE_P(Cards, PlayRenders, testing::Values("sb", "gus"),
                         [](const testing::TestParamInfo<const char*>& card) { return std::string(card.param); });

// The tone on all four channels: on the UltraSound the two voices of each
// side sum past full scale.
std::string LoudModule() {
    player_fixture::FixtureModule m;
    m.sample(1).lengthWords = 32;
    m.sample(1).loopLengthWords = 32;
    m.sample(1).data.assign(32, 0x60);
    m.sample(1).data.resize(64, 0xA0);
    for (int channel = 0; channel < 4; ++channel) {
        m.cell(0, 0, channel, 428, 1, 0, 0);
    }
    m.cell(0, 16, 0, 0, 0, 0xD, 0);
    return m.bytes();
}

int FullScaleSamples(const Wav& wav) {
    return static_cast<int>(std::count_if(wav.samples.begin(), wav.samples.end(),
                                          [](std::int16_t s) { return s >= 32767 || s <= -32768; }));
}

// --gain on the UltraSound acts inside the card, before its output
// saturates: the gain the report names gives the samples room, and so does
// -6 dB; 0 dB is the card's own output.
TEST(PlayRendersFiles, TheGainGivesTheUltraSoundsClippedMixRoom) {
    testing_pc::TempDir dir;
    dir.write("loud.mod", LoudModule());
    auto render = [&](const std::string& gain, Outcome& run) {
        const std::string out = (dir.path() / ("gain" + gain + ".wav")).string();
        run = program_run::Run(Launch{
            {program_run::kPlayTool, (dir.path() / "loud.mod").string(), "--card", "gus", "--wav", out, "--gain", gain},
            {},
            {}});
        EXPECT_EQ(run.exitCode(), 0) << run.err;
        return ReadWav(out);
    };
    Outcome atZero;
    const Wav full = render("0", atZero);
    ASSERT_GT(FullScaleSamples(full), 1000);
    std::smatch report;
    ASSERT_TRUE(std::regex_search(atZero.err, report,
                                  std::regex("the card's mix clipped ([0-9]+) of ([0-9]+) samples; --gain (-[0-9]+) "
                                             "would give them room\n")))
        << atZero.err;
    EXPECT_EQ(std::stoi(report[1]), FullScaleSamples(full));
    EXPECT_EQ(std::stoul(report[2]), full.samples.size());
    EXPECT_EQ(atZero.err.find("the gain clipped"), std::string::npos) << atZero.err;

    for (const std::string& gain : {report[3].str(), std::string("-6")}) {
        SCOPED_TRACE("--gain " + gain);
        Outcome run;
        const Wav lower = render(gain, run);
        EXPECT_EQ(FullScaleSamples(lower), 0);
        EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
        EXPECT_GT(lower.peak(), 32767 / 4) << "the sound is there, lower";
    }
}

TEST(PlayRendersFiles, SeveralFilesGoIntoAFolderOneWavEach) {
    testing_pc::TempDir dir;
    dir.write("tone.mod", ToneModule());
    dir.write("second.song.mod", ToneModule());
    std::filesystem::create_directory(dir.path() / "out");
    const Outcome run = program_run::Run(
        Launch{{program_run::kPlayTool, (dir.path() / "tone.mod").string(), (dir.path() / "second.song.mod").string(),
                "--card", "sb", "--wav", (dir.path() / "out").string()},
               {},
               {}});
    EXPECT_EQ(run.exitCode(), 0) << run.err;
    const Wav a = ReadWav(dir.path() / "out" / "tone.wav");
    const Wav b = ReadWav(dir.path() / "out" / "second.song.wav");
    EXPECT_GT(a.peak(), 1000);
    EXPECT_EQ(a.samples, b.samples);
    // A file that does not load is told and the others still play; the exit code tells of it.
    const Outcome partly = program_run::Run(
        Launch{{program_run::kPlayTool, (dir.path() / "none.mod").string(), (dir.path() / "tone.mod").string(),
                "--card", "sb", "--wav", (dir.path() / "out").string()},
               {},
               {}});
    EXPECT_EQ(partly.exitCode(), 1);
    EXPECT_NE(partly.err.find("cannot load " + (dir.path() / "none.mod").string() + ": no such file\n"),
              std::string::npos)
        << partly.err;
}

// Rendered side by side, the files, their bytes, the text and the exit code
// are those of one file after another, a file that does not load included.
TEST(PlayRendersFiles, SideBySideGivesWhatOneAtATimeGives) {
    testing_pc::TempDir dir;
    dir.write("tone.mod", ToneModule());
    player_fixture::FixtureModule other;
    other.songLength = 1;
    other.sample(1).lengthWords = 16;
    other.sample(1).loopLengthWords = 16;
    other.sample(1).data.assign(32, 0x40);
    other.cell(0, 0, 0, 214, 1, 0xF, 0x02);
    dir.write("other.mod", other.bytes());
    std::vector<std::string> files;
    for (const char* name : {"tone.mod", "none.mod", "other.mod", "tone.mod", "other.mod"}) {
        files.push_back((dir.path() / name).string());
    }
    files[3] = (dir.path() / "again.mod").string();
    dir.write("again.mod", ToneModule());
    auto render = [&](const std::string& jobs) {
        const std::filesystem::path out = dir.path() / ("out" + jobs);
        std::filesystem::create_directory(out);
        std::vector<std::string> args{program_run::kPlayTool};
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {"--card", "sb", "--wav", out.string(), "--jobs", jobs});
        return program_run::Run(Launch{args, {}, {}});
    };
    const Outcome one = render("1");
    const Outcome three = render("3");
    EXPECT_EQ(one.exitCode(), 1) << one.err;
    EXPECT_EQ(three.exitCode(), one.exitCode()) << three.err;
    EXPECT_EQ(three.out, one.out);
    EXPECT_EQ(three.err, one.err);
    EXPECT_NE(one.out.find("channels:"), std::string::npos) << one.out;
    for (const char* wav : {"tone.wav", "other.wav", "again.wav"}) {
        const std::string bytes = testing_pc::ReadFile(dir.path() / "out1" / wav);
        EXPECT_GT(bytes.size(), 1000u) << wav;
        EXPECT_EQ(testing_pc::ReadFile(dir.path() / "out3" / wav), bytes) << wav;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out3" / "none.wav"));
}

TEST(PlayRendersFiles, TheTraceBeginsAtTheStartOrder) {
    testing_pc::TempDir dir;
    dir.write("tone.mod", ToneModule());
    const Outcome run = program_run::Run(
        Launch{{program_run::kPlayTool, "--trace", (dir.path() / "tone.mod").string(), "--start", "1"}, {}, {}});
    ASSERT_EQ(run.exitCode(), 0) << run.err;
    const std::size_t first = run.out.find('\n') + 1;
    EXPECT_EQ(run.out.substr(first, 10), "001 00  0 ") << run.out.substr(0, 300);
    // From order 1 the song plays to where it ends from order 0, the end of order 1: 64 ticks.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 64);
}

}  // namespace
