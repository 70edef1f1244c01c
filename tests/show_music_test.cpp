// The tune against the show: the score's sections start on the show's
// events, on both kinds of card, and the shipped module is what the
// composer makes of the score.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo/music_sync.h"
#include "gfx/julia.h"
#include "host/frame.h"
#include "host/sound_cards.h"
#include "tests/show_fixture.h"
#include "tests/test_pc.h"

#if defined(ZINDELOR_HAVE_COMPOSER)
#include "arrange.h"
#include "score.h"
#endif

namespace {

using demo::music_sync::kSyncPoints;
using Dac = std::array<std::uint8_t, 768>;

// The most retraces a card's interrupt work makes the show miss before an event.
constexpr int kMostMissedRetraces = 2;

bool AllOf(const Dac& dac, std::uint8_t v) {
    return std::all_of(dac.begin(), dac.end(), [v](std::uint8_t c) { return c == v; });
}

// What the monitor showed and where the replayer was, frame by frame from
// StartMusic (frame 1 is the first retrace after it).
struct Frame {
    bool julia = false;  // the bare Julia set picture
    Dac dac{};
    int songRow = 0;                 // rows the song has started, counting from 1
    machine::Nanoseconds retrace{};  // the virtual time its retrace began
};

struct ShowRecord {
    std::vector<Frame> frames;                        // frames[n - 1] is frame n
    std::map<std::pair<int, int>, int> firstSongRow;  // (order, row) -> its songRow when first played
    std::vector<machine::Nanoseconds> onsets;         // where the sound starts after a silence
};

// The card's output with the virtual time of every frame: a card hands on
// what it has played up to the instant of the call (the UltraSound at the
// latest at its next register access, every 1.6 ms while the music plays). An onset is a frame
// louder than `threshold` after at least kQuietBefore of frames below it.
struct OnsetListener : machine::SoundOutput {
    static constexpr machine::Nanoseconds kQuietBefore = 40'000'000;
    OnsetListener(const machine::Clock& clock, int threshold) : clock_(clock), threshold_(threshold) {}
    void play(const std::int16_t* s, std::size_t frames, int channels, std::uint32_t rate) override {
        const machine::Nanoseconds now = clock_.now();
        for (std::size_t i = 0; i < frames; ++i) {
            int loudest = 0;
            for (int c = 0; c < channels; ++c) {
                loudest =
                    std::max(loudest, std::abs(static_cast<int>(
                                          s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)])));
            }
            const machine::Nanoseconds at = now - (frames - i) * 1'000'000'000ULL / rate;
            if (loudest > threshold_) {
                if (at - lastLoud_ >= kQuietBefore) {
                    onsets.push_back(at);
                }
                lastLoud_ = at;
            }
        }
    }
    std::vector<machine::Nanoseconds> onsets;

private:
    const machine::Clock& clock_;
    int threshold_;
    machine::Nanoseconds lastLoud_ = 0;
};

// `module`, when given, takes the place of the shipped one.
ShowRecord RecordShow(host::CardKind card, const std::vector<std::uint8_t>* module = nullptr) {
    std::vector<std::uint8_t> julia(64000);
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 320; ++j) {
            julia[static_cast<std::size_t>(i * 320 + j)] = gfx::JuliaColour(i, j);
        }
    }
    testing_pc::TempDir dir;
    const host::SoundCards cards = host::ChooseSoundCards(card, {});
    platform::DosConfig dos = show_test::ShowConfig(dir, 4711);
    dos.environment = cards.environment;
    if (module != nullptr) {
        std::ofstream(dir.path() / demo::kModuleFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(module->data()), static_cast<std::streamsize>(module->size()));
    }
    testing_pc::TestPc t(dos);
    host::InstallSoundCards(t.pc->machine, cards);
    OnsetListener listener(t.pc->machine.clock, 200);
    t.pc->machine.soundOutput = &listener;
    demo::Demo demo(*t.pc);

    ShowRecord record;
    int started = 0;  // the retrace StartMusic fell in
    std::pair<int, int> last{-1, -1};
    int songRow = 0;
    show_test::EachFrame each(t.pc->machine.vga, [&](const machine::Vga& vga, int retrace) {
        const replay::SongState& song = demo.player().play.song;
        if (started == 0 && song.playing != 0) {
            started = retrace - 1;
        }
        if (started == 0 || vga.mode() != machine::Vga::kGraphicsMode) {
            return;
        }
        const std::pair<int, int> at{song.orderPos, song.row};
        if (at != last) {
            ++songRow;
            record.firstSongRow.emplace(at, songRow);
            last = at;
        }
        Frame f;
        f.julia = std::memcmp(vga.graphicsMemory(), julia.data(), julia.size()) == 0;
        f.dac = vga.dac();
        f.songRow = songRow;
        f.retrace = t.pc->machine.clock.now();
        record.frames.resize(static_cast<std::size_t>(retrace - started));
        record.frames.back() = f;
    });
    EXPECT_EQ(demo.Run(), 0);
    host::FlushSound(t.pc->machine);
    t.pc->machine.soundOutput = nullptr;
    record.onsets = std::move(listener.onsets);
    return record;
}

// The events as the monitor shows them, found without the table: the
// picture landing, the painter's first frame (its ships enter on frames of
// its script), the palette leaving the picture's colours for a fade, and
// the screen turning all white or all black.
std::map<std::string, int> EventsOnTheMonitor(const ShowRecord& r) {
    std::map<std::string, int> at;
    const auto& f = r.frames;
    const int n = static_cast<int>(f.size());
    auto frame = [&](int i) -> const Frame& { return f[static_cast<std::size_t>(i - 1)]; };
    int i = 1;
    while (i <= n && !frame(i).julia) {
        ++i;
    }
    at["landing"] = i;
    const Dac base = frame(i).dac;
    int lastJulia = i;
    for (int k = i; k <= n && k < i + 200; ++k) {
        lastJulia = frame(k).julia ? k : lastJulia;
    }
    const int painter = lastJulia + 1;
    at["ship1"] = painter + demo::music_sync::kShipOneEnters - 1;
    at["ship2"] = painter + demo::music_sync::kShipTwoEnters - 1;
    // Each fade leaves the picture's palette after it has been back at it.
    std::vector<int> fades;
    std::vector<int> whites;
    std::optional<int> black;
    bool atBase = true;
    bool white = false;
    for (int k = painter; k <= n; ++k) {
        const Dac& dac = frame(k).dac;
        if (atBase && dac != base) {
            fades.push_back(k);
        }
        atBase = dac == base;
        if (!white && AllOf(dac, 63)) {
            whites.push_back(k);
        }
        white = AllOf(dac, 63);
        if (!black && AllOf(dac, 0)) {
            black = k;
        }
    }
    EXPECT_EQ(fades.size(), 3u);
    EXPECT_EQ(whites.size(), 2u);
    // The orbit part's fade from white brings the picture's colours back on
    // its last pass but one; its frame n is shown n + 1 frames after that.
    int orbitBack = 0;
    if (!whites.empty()) {
        for (int k = whites[0]; k <= n && orbitBack == 0; ++k) {
            orbitBack = frame(k).dac == base ? k : 0;
        }
    }
    if (fades.size() == 3 && whites.size() == 2 && black && orbitBack != 0) {
        at["painterfade"] = fades[0];
        at["orbitflash"] = whites[0];
        at["ellipse"] = orbitBack + 1 + demo::music_sync::kEllipseStarts;
        at["bounce"] = orbitBack + 1 + demo::music_sync::kBounceStarts;
        for (int k = 0; k < demo::music_sync::kLandings; ++k) {
            at["landing " + std::to_string(k + 1)] =
                orbitBack + 1 + demo::music_sync::kFirstLanding + k * demo::music_sync::kLandingFrames;
        }
        at["orbitfade"] = fades[1];
        at["circleflash"] = whites[1];
        at["fadetoblack"] = fades[2];
        at["black"] = *black;
    }
    return at;
}

// The show's frames and sound, run once with the status polls' idle reads
// skipped and once read by read: the same, card by card.
TEST(StatusPolls, SkippingIdleReadsChangesNoFrameAndNoSample) {
    struct Output : machine::SoundOutput {
        std::vector<std::int16_t> samples;
        void play(const std::int16_t* s, std::size_t frames, int channels, std::uint32_t) override {
            samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(channels));
        }
    };
    struct Result {
        std::vector<std::uint64_t> frames;
        std::vector<std::int16_t> sound;
        machine::Nanoseconds end = 0;
        bool operator==(const Result&) const = default;
    };
    for (const host::CardKind card : {host::CardKind::Gus, host::CardKind::Sb16}) {
        auto run = [&](bool skipping) {
            testing_pc::TempDir dir;
            const host::SoundCards cards = host::ChooseSoundCards(card, {});
            platform::DosConfig dos = show_test::ShowConfig(dir, 1996);
            dos.environment = cards.environment;
            testing_pc::TestPc t(dos);
            host::InstallSoundCards(t.pc->machine, cards);
            t.pc->machine.bus.setPollSkipping(skipping);
            Output output;
            t.pc->machine.soundOutput = &output;
            Result result;
            show_test::EachFrame each(t.pc->machine.vga, [&](const machine::Vga& vga, int) {
                result.frames.push_back(host::FrameHash(host::ScreenOf(vga)));
            });
            demo::Demo demo(*t.pc);
            EXPECT_EQ(demo.Run(), 0);
            host::FlushSound(t.pc->machine);
            t.pc->machine.soundOutput = nullptr;
            result.sound = std::move(output.samples);
            result.end = t.pc->machine.clock.now();
            return result;
        };
        const Result skipped = run(true);
        const Result readByRead = run(false);
        EXPECT_GT(skipped.frames.size(), 3000u);
        EXPECT_GT(skipped.sound.size(), 100000u);
        EXPECT_TRUE(skipped == readByRead) << "frames " << skipped.frames.size() << " / " << readByRead.frames.size()
                                           << ", samples " << skipped.sound.size() << " / " << readByRead.sound.size();
    }
}

#if defined(ZINDELOR_HAVE_COMPOSER)

composer::Score TheScore() { return composer::readScoreDir(ZINDELOR_SCORE_DIR); }

// The tune with its notes taken out and a short click put on the first row
// of every synced order position and on every row where channel 0 plays a
// drum between the bounce and the fade that ends it: the same rows at the
// same tempos, each cue and each beat heard on its own. Its size is the
// shipped module's, which the demo checks.
std::vector<std::uint8_t> ClickTrack(const composer::Score& score) {
    modwriter::Module m = composer::arrange(score);
    const std::uint16_t click = modwriter::note("C-4");
    constexpr std::uint8_t kClickSample = 4;  // the closed hat, 70 ms
    std::vector<bool> beat(m.order.size(), false);
    const auto at = [&](std::string_view event) {
        return std::find_if(score.syncs.begin(), score.syncs.end(),
                            [&](const composer::SyncMark& s) { return s.event == event; })
            ->orderPos;
    };
    for (int pos = at("bounce"); pos < at("orbitfade"); ++pos) {
        beat[static_cast<std::size_t>(pos)] = true;
    }
    std::vector<bool> drums(static_cast<std::size_t>(m.patternCount() * modwriter::kRows), false);
    for (std::size_t pos = 0; pos < m.order.size(); ++pos) {
        for (int row = 0; row < modwriter::kRows && beat[pos]; ++row) {
            const modwriter::Cell& c = m.cell(m.order[pos], row, 0);
            drums[static_cast<std::size_t>(m.order[pos] * modwriter::kRows + row)] = c.sample != 0;
        }
    }
    for (int p = 0; p < m.patternCount(); ++p) {
        for (int row = 0; row < modwriter::kRows; ++row) {
            for (int ch = 0; ch < m.channels(); ++ch) {
                modwriter::Cell& c = m.cell(p, row, ch);
                c.period = 0;
                c.sample = 0;
            }
            if (drums[static_cast<std::size_t>(p * modwriter::kRows + row)]) {
                m.cell(p, row, 0) = {click, kClickSample, m.cell(p, row, 0).effect, m.cell(p, row, 0).param};
            }
        }
    }
    for (const composer::SyncMark& s : score.syncs) {
        modwriter::Cell& c = m.cell(m.order[static_cast<std::size_t>(s.orderPos)], 0, 0);
        c.period = click;
        c.sample = kClickSample;
    }
    return m.write();
}

class ShowMusic : public testing::TestWithParam<host::CardKind> {};

// Every event of the table, and every landing of the bouncing ring, is heard
// within 40 ms of the frame the monitor shows it on: the click of the row
// the score starts on it (on the landings, of the drum the beat plays there).
// The table's frames are where the monitor shows the events (give or take
// the retrace a wait may still fall in).
TEST_P(ShowMusic, CuesAreHeardOnTheShowsEvents) {
    const composer::Score score = TheScore();
    const std::vector<std::uint8_t> clicks = ClickTrack(score);
    const ShowRecord record = RecordShow(GetParam(), &clicks);
    const std::map<std::string, int> seen = EventsOnTheMonitor(record);
    ASSERT_EQ(score.syncs.size(), kSyncPoints.size());
    ASSERT_FALSE(record.onsets.empty());
    const auto heardNear = [&](int frame) {
        const machine::Nanoseconds shown = record.frames[static_cast<std::size_t>(frame - 1)].retrace;
        double nearest = 1e9;
        for (const machine::Nanoseconds onset : record.onsets) {
            const double ms = (static_cast<double>(onset) - static_cast<double>(shown)) / 1e6;
            nearest = std::abs(ms) < std::abs(nearest) ? ms : nearest;
        }
        return nearest;
    };
    for (const demo::music_sync::SyncPoint& point : kSyncPoints) {
        SCOPED_TRACE(std::string(point.name));
        const auto mark = std::find_if(score.syncs.begin(), score.syncs.end(),
                                       [&](const composer::SyncMark& m) { return m.event == point.name; });
        ASSERT_NE(mark, score.syncs.end()) << "the score does not sync on this event";
        ASSERT_TRUE(seen.contains(std::string(point.name)));
        const int frame = seen.at(std::string(point.name));
        // Early by at most the retrace a wait may still fall in; late also by
        // the retraces the program missed while a card's tick interrupt ran
        // across them (on the UltraSound, with eight voices to update, a few
        // in a show, as on a real PC).
        EXPECT_GE(frame, point.frame - 2);
        EXPECT_LE(frame, point.frame + 2 + kMostMissedRetraces);
        ASSERT_LE(frame, static_cast<int>(record.frames.size()));
        const auto start = record.firstSongRow.find({mark->orderPos, 0});
        ASSERT_NE(start, record.firstSongRow.end()) << "order " << mark->orderPos << " never played";
        EXPECT_NEAR(record.frames[static_cast<std::size_t>(frame - 1)].songRow, start->second, 1)
            << "frame " << frame << ", order " << mark->orderPos;
        // The show stops the music as the screen turns black: the replayer
        // reaches the row, but what is heard ends there.
        if (&point == &kSyncPoints.back()) {
            continue;
        }
        const double ms = heardNear(frame);
        EXPECT_LE(std::abs(ms), 40.0) << "heard " << ms << " ms from frame " << frame;
    }
    for (int k = 1; k <= demo::music_sync::kLandings; ++k) {
        const std::string name = "landing " + std::to_string(k);
        ASSERT_TRUE(seen.contains(name));
        const int frame = seen.at(name);
        EXPECT_EQ(frame - seen.at("bounce"), demo::music_sync::LandingShown(k - 1) -
                                                 demo::music_sync::OrbitFrameShown(demo::music_sync::kBounceStarts));
        const double ms = heardNear(frame);
        EXPECT_LE(std::abs(ms), 40.0) << name << ": the nearest drum " << ms << " ms from frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ShowMusic,
                         testing::Values(host::CardKind::Gus, host::CardKind::Sb16, host::CardKind::Sb,
                                         host::CardKind::SbPro),
                         [](const auto& testInfo) {
                             switch (testInfo.param) {
                                 case host::CardKind::Gus:
                                     return "UltraSound";
                                 case host::CardKind::Sb:
                                     return "SoundBlaster";
                                 case host::CardKind::SbPro:
                                     return "SoundBlasterPro";
                                 default:
                                     return "SoundBlaster16";
                             }
                         });

// The composer has every sync heard within 40 ms of its event on every
// card's tick lengths and delay, on the rows the score's order gives.
TEST(ComposedTune, FitsEverySyncPointClosely) {
    const composer::Score score = TheScore();
    std::vector<composer::FittedSync> fitted;
    composer::arrange(score, &fitted);
    ASSERT_EQ(fitted.size(), kSyncPoints.size());
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(fitted[i].event, kSyncPoints[i].name);
        EXPECT_EQ(fitted[i].frame, kSyncPoints[i].frame);
        // The cards hear a row 56 ms apart; the cue aims between them.
        EXPECT_LT(fitted[i].worstError, 0.04) << fitted[i].event;
        EXPECT_NEAR(fitted[i].idealSeconds + demo::music_sync::kCueLead,
                    demo::music_sync::SecondsOfFrame(kSyncPoints[i].frame), 0.03);
    }
}

TEST(ComposedTune, CommittedModuleIsWhatTheComposerMakes) {
    const std::vector<std::uint8_t> fresh = composer::arrange(TheScore()).write();
    const std::string shipped = testing_pc::ReadAsset("zorpa.dat");
    ASSERT_EQ(shipped.size(), fresh.size()) << "run zindelor-compose assets/score assets/zorpa.dat";
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), shipped.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

// What the fitting refuses: an event the show does not have, a stretch that
// jumps or sets its own tempo, two syncs on one order position, and landings
// that follow no sync or fall past their stretch.
TEST(ComposedTune, FittingRefusesWhatItCannotTime) {
    const std::string head =
        "channels 4\ntrack n\nC-2 .. ...\nend\ntrack jump\n--- .. B00\nend\ntrack fast\n--- .. F90\nend\n";
    struct Case {
        const char* what;
        std::string song;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown event", "pattern p 4\n0 n\nend\norder p\nsync nowhere\norder p\n", "no event 'nowhere'"},
        {"jump", "pattern p 4\n0 jump\nend\norder p\nsync landing\norder p\n", "jumps, loops, stops or sets a tempo"},
        {"own tempo", "pattern p 4\n0 fast\nend\norder p\nsync landing\norder p\n",
         "jumps, loops, stops or sets a tempo"},
        {"same position", "pattern p 2\n0 n\nend\norder p\nsync landing\nsync ship1\norder p\n",
         "after the previous one"},
        {"landings without a sync", "pattern p 2\n0 n\nend\norder p\nlandings 10 12\n", "right after a sync"},
        {"landings past the stretch",
         "pattern p 2\n0 n\nend\norder p\nsync landing\nlandings 10 12\norder p\nsync ship1\norder p\n",
         "ends before its landing 1"},
    };
    for (const Case& c : cases) {
        try {
            composer::Score score;
            composer::parseScore(score, head + c.song, "case");
            composer::arrange(score);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const composer::ScoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

#endif

}  // namespace
