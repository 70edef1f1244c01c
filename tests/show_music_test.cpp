// The tune against the show: the score's sections start on the show's
// events, on both kinds of card, and the shipped module is what the
// composer makes of the score.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo/music_sync.h"
#include "gfx/julia.h"
#include "host/config/sound_cards.h"
#include "host/screen/frame.h"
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
    int songRow = 0;  // rows the song has started, counting from 1
};

struct ShowRecord {
    std::vector<Frame> frames;                        // frames[n - 1] is frame n
    std::map<std::pair<int, int>, int> firstSongRow;  // (order, row) -> its songRow when first played
};

ShowRecord RecordShow(host::CardKind card) {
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
    testing_pc::TestPc t(dos);
    host::InstallSoundCards(t.pc->machine, cards);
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
        record.frames.resize(static_cast<std::size_t>(retrace - started));
        record.frames.back() = f;
    });
    EXPECT_EQ(demo.Run(), 0);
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
    if (fades.size() == 3 && whites.size() == 2 && black) {
        at["painterfade"] = fades[0];
        at["orbitflash"] = whites[0];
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

class ShowMusic : public testing::TestWithParam<host::CardKind> {};

// At each event's frame the song is within one row of the first row of the
// order position the score starts on that event; the table's frames are
// where the monitor shows the events (give or take the retrace a wait may
// still fall in).
TEST_P(ShowMusic, SectionsStartOnTheShowsEvents) {
    const composer::Score score = TheScore();
    const ShowRecord record = RecordShow(GetParam());
    const std::map<std::string, int> seen = EventsOnTheMonitor(record);
    ASSERT_EQ(score.syncs.size(), kSyncPoints.size());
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
        const int songRow = record.frames[static_cast<std::size_t>(frame - 1)].songRow;
        EXPECT_NEAR(songRow, start->second, 1) << "frame " << frame << ", order " << mark->orderPos;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ShowMusic, testing::Values(host::CardKind::Gus, host::CardKind::Sb),
                         [](const auto& testInfo) {
                             return testInfo.param == host::CardKind::Gus ? "UltraSound" : "SoundBlaster";
                         });

// The composer places every sync within a few milliseconds of its event on
// every card's tick lengths, on the rows the score's order gives.
TEST(ComposedTune, FitsEverySyncPointClosely) {
    const composer::Score score = TheScore();
    std::vector<composer::FittedSync> fitted;
    composer::arrange(score, &fitted);
    ASSERT_EQ(fitted.size(), kSyncPoints.size());
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(fitted[i].event, kSyncPoints[i].name);
        EXPECT_EQ(fitted[i].frame, kSyncPoints[i].frame);
        // A row lasts some 115 ms at the tune's tempo; a quarter of it is the most a card may drift.
        EXPECT_LT(fitted[i].worstError, 0.03) << fitted[i].event;
        EXPECT_NEAR(fitted[i].idealSeconds, demo::music_sync::SecondsOfFrame(kSyncPoints[i].frame), 0.03);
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
// jumps or sets its own tempo, and two syncs on one order position.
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
        {"same position", "pattern p 4\n0 n\nend\norder p\nsync landing\nsync ship1\norder p\n",
         "after the previous one"},
    };
    for (const Case& c : cases) {
        composer::Score score;
        composer::parseScore(score, head + c.song, "case");
        try {
            composer::arrange(score);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const composer::ScoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

#endif

}  // namespace
