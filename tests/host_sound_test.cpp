/*
 * Checks the host's sound side without a sound device: what the WAV writer puts on disk, how the
 * pacer turns program time into waiting time, when late frames are dropped, and which sound cards
 * a run gets. The card tests run from table to table: the environment and the card option go into
 * ChooseSoundCards, and the result is held against expected configurations or against what the
 * player's own parsers read from the same setting in a test PC. The last tests install the cards
 * in a machine, parse the command line and start a full headless run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/options.h"
#include "host/pacer.h"
#include "host/sound_cards.h"
#include "host/wav.h"
#include "player/selection.h"
#include "player_state/player.h"
#include "tests/test_pc.h"

namespace {

using host::CardKind;
using machine::GusConfig;
using machine::SbConfig;
using machine::SbKind;
using testing_pc::TempDir;

// ---------------------------------------------------------------- WAV

struct WavFacts {
    // The fields that vary between files; the fixed parts of the header are checked while reading
    // and not kept.
    std::uint16_t channels;
    std::uint32_t rate;
    std::vector<std::int16_t> samples;
};

// Reads a whole WAV file from memory, checks each header field at its fixed offset, then decodes
// the samples. The checks are EXPECTs, so a wrong field is reported and reading goes on. The bytes
// must at least hold the header: substr throws when its start lies past the end.
WavFacts ReadWav(const std::string& bytes) {
    EXPECT_GE(bytes.size(), host::WavWriter::kHeaderBytes);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out the tag and the size field itself, hence the 8 bytes less; the data
    // size further down leaves out the whole header.
    EXPECT_EQ(testing_pc::Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(testing_pc::Le32(bytes, 16), 16u);
    EXPECT_EQ(testing_pc::Le16(bytes, 20), 1) << "PCM";
    const std::uint16_t channels = testing_pc::Le16(bytes, 22);
    const std::uint32_t rate = testing_pc::Le32(bytes, 24);
    // Two bytes for each 16-bit sample: 22222 Hz mono gives 44444 bytes a second, 44100 Hz stereo
    // gives 176400.
    EXPECT_EQ(testing_pc::Le32(bytes, 28), rate * channels * 2u) << "bytes a second";
    EXPECT_EQ(testing_pc::Le16(bytes, 32), channels * 2) << "block align";
    EXPECT_EQ(testing_pc::Le16(bytes, 34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(testing_pc::Le32(bytes, 40), bytes.size() - host::WavWriter::kHeaderBytes);
    WavFacts facts{channels, rate, {}};
    // Stops before a lone last byte, so a sample is never put together from one byte.
    for (std::size_t at = host::WavWriter::kHeaderBytes; at + 1 < bytes.size(); at += 2) {
        facts.samples.push_back(static_cast<std::int16_t>(testing_pc::Le16(bytes, at)));
    }
    return facts;
}

TEST(WavWriter, HeaderDescribesTheFirstSoundsFormatAndTheDataFollowsLittleEndian) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "mono.wav";
    host::WavWriter wav(path.string());
    ASSERT_EQ(wav.open(), "");
    // Both ends of the 16-bit range, and 0x1234, whose bytes differ: in the wrong byte order it
    // would come back as 0x3412.
    const std::int16_t first[] = {0, -32768, 32767, 0x1234};
    const std::int16_t stereo[] = {100, 300, -100, -301};  // a later stereo piece is mixed down
    // The second argument counts sample frames, not values: the stereo call below passes 2 for
    // four values. This first call also settles the file's channels and rate.
    wav.play(first, 4, 1, 22222);
    wav.play(stereo, 2, 2, 22222);
    ASSERT_EQ(wav.finish(), "");
    const WavFacts facts = ReadWav(testing_pc::ReadFile(path));
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.rate, 22222u);
    // The stereo pairs become their averages: (100 + 300) / 2 = 200, and (-100 - 301) / 2 =
    // -200.5, which is cut towards zero to -200.
    EXPECT_EQ(facts.samples, (std::vector<std::int16_t>{0, -32768, 32767, 0x1234, 200, -200}));

    const std::filesystem::path stereoPath = dir.path() / "stereo.wav";
    host::WavWriter wide(stereoPath.string());
    ASSERT_EQ(wide.open(), "");
    wide.play(stereo, 2, 2, 44100);
    wide.play(first, 1, 1, 44100);  // a later mono piece is spread to both sides
    ASSERT_EQ(wide.finish(), "");
    const WavFacts wideFacts = ReadWav(testing_pc::ReadFile(stereoPath));
    EXPECT_EQ(wideFacts.channels, 2);
    EXPECT_EQ(wideFacts.rate, 44100u);
    // The second piece is the single mono sample 0, which appears once for each side.
    EXPECT_EQ(wideFacts.samples, (std::vector<std::int16_t>{100, 300, -100, -301, 0, 0}));
}

TEST(WavWriter, SilentRunGivesAnEmptyFileAndAnUnwritablePathIsReported) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "silent.wav";
    host::WavWriter wav(path.string());
    ASSERT_EQ(wav.open(), "");
    // Without a single play() there is no sound to take a format from, so the header falls back to
    // one channel at kSilentRate, and no data follows it.
    ASSERT_EQ(wav.finish(), "");
    const WavFacts facts = ReadWav(testing_pc::ReadFile(path));
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.rate, host::WavWriter::kSilentRate);
    EXPECT_TRUE(facts.samples.empty());

    // The folder "no" does not exist, so the file cannot be created, and open() has to say so with
    // the option's name.
    host::WavWriter nowhere((dir.path() / "no" / "such.wav").string());
    EXPECT_NE(nowhere.open().find("--wav: cannot write"), std::string::npos);
}

// ---------------------------------------------------------------- pacing

TEST(Pacer, ShiftMovesTheWallTimeOfLaterInstantsOnceTheStartIsFixed) {
    using std::chrono::milliseconds;
    // The first delay() ties program time 0 to wall time 1000 ms. Program time is given in
    // nanoseconds, so 20000000 is 20 ms and falls due at 1020: at 1005 that leaves 15 ms.
    host::Pacer pacer;
    pacer.shift(milliseconds(500));  // nothing to move yet
    EXPECT_EQ(pacer.delay(0, milliseconds(1000)), milliseconds(0));
    EXPECT_EQ(pacer.delay(20000000, milliseconds(1005)), milliseconds(15));
    // Shifts add up. With +10 the 20 ms instant is due at 1030, 25 ms away; with -30 more it is
    // due at 1000, already past, and the delay is 0 instead of negative. The 40 ms instant is then
    // due at 1020, 5 ms after 1015.
    pacer.shift(milliseconds(10));
    EXPECT_EQ(pacer.delay(20000000, milliseconds(1005)), milliseconds(25));
    pacer.shift(milliseconds(-30));
    EXPECT_EQ(pacer.delay(20000000, milliseconds(1005)), milliseconds(0));
    EXPECT_EQ(pacer.delay(40000000, milliseconds(1015)), milliseconds(5)) << "a late frame keeps the shift";
}

// ---------------------------------------------------------------- cards

// A frame more than a period behind is skipped, at most three in a row; a
// frame on time, or the fourth late one, is drawn and starts the count afresh.
TEST(FrameSkipper, SkipsFramesBehindButNeverMoreThanThreeInARow) {
    // Exactly one period behind still counts as on time; a nanosecond more is late. The two tables
    // are read side by side: of the six late frames in a row, the first three are skipped, the
    // fourth is drawn, and the next two are skipped again.
    const auto period = std::chrono::nanoseconds(machine::Vga::kFrame);
    const auto late = period + std::chrono::nanoseconds(1);
    const std::chrono::nanoseconds comes[] = {std::chrono::nanoseconds(0),  period, late, late, late, late, late, late,
                                              std::chrono::nanoseconds(-5), late};
    const bool drawn[] = {true, true, false, false, false, true, false, false, true, false};
    host::FrameSkipper skipper;
    for (std::size_t i = 0; i < std::size(comes); ++i) {
        EXPECT_EQ(skipper.draw(comes[i]), drawn[i]) << "frame " << i;
    }
}

TEST(SoundCards, EnvironmentAndTheCardOptionDecideTheCardsAndTheProgramsSettings) {
    // The fields are kind, port, interrupt line, 8-bit DMA channel and 16-bit DMA channel.
    const SbConfig defaultSb16{SbKind::Sixteen, 0x220, 5, 1, 5};
    struct Case {
        const char* what;
        // Empty when no --card is given, so that the environment decides; otherwise the option
        // decides alone and the variables in env are ignored.
        std::optional<CardKind> card;
        std::vector<std::string> env;
        std::optional<SbConfig> sb;
        std::optional<GusConfig> gus;
        // What the program gets to see, compared as a list, so order counts: ULTRASND stands
        // before BLASTER even where env has them the other way round. Other variables, such as
        // PATH, are not handed on.
        std::vector<std::string> programEnv;
    };
    // A card read from BLASTER without an H field still carries 5 as its 16-bit channel, as in
    // "A220 I7 D1 T9". A setting that yields no card is still passed on unchanged; only --card
    // rewrites or removes it.
    const Case cases[] = {
        {"neither set: the default card", {}, {"PATH=/bin"}, {}, GusConfig{0x240, 11}, {"ULTRASND=240,1,1,11,5"}},
        {"a 16-bit card where it says",
         {},
         {"BLASTER=A240 I7 D3 H7 T6"},
         SbConfig{SbKind::Sixteen, 0x240, 7, 3, 7},
         {},
         {"BLASTER=A240 I7 D3 H7 T6"}},
        {"fields in any order and case, extra fields",
         {},
         {"BLASTER=t3  d3 P330 i5 a220 M220"},
         SbConfig{SbKind::HighSpeed, 0x220, 5, 3, 5},
         {},
         {"BLASTER=t3  d3 P330 i5 a220 M220"}},
        {"the first of two A fields, as the program reads it",
         {},
         {"BLASTER=A220 I5 D1 H5 T6 A240"},
         SbConfig{SbKind::Sixteen, 0x220, 5, 1, 5},
         {},
         {"BLASTER=A220 I5 D1 H5 T6 A240"}},
        {"fields without blanks between them",
         {},
         {"BLASTER=A220I5D1H5T6"},
         SbConfig{SbKind::Sixteen, 0x220, 5, 1, 5},
         {},
         {"BLASTER=A220I5D1H5T6"}},
        {"types without a high-speed or 16-bit card",
         {},
         {"BLASTER=A220 I7 D1 T9"},
         SbConfig{SbKind::Original, 0x220, 7, 1, 5},
         {},
         {"BLASTER=A220 I7 D1 T9"}},
        {"malformed: the program reads no card, none is built; passed on as it stands",
         {},
         {"BLASTER=garbage"},
         {},
         {},
         {"BLASTER=garbage"}},
        {"DMA 0: no card for the program", {}, {"BLASTER=A220 I5 D0 T1"}, {}, {}, {"BLASTER=A220 I5 D0 T1"}},
        {"16-bit type without H: no card for the program",
         {},
         {"BLASTER=A220 I5 D1 T6"},
         {},
         {},
         {"BLASTER=A220 I5 D1 T6"}},
        {"I10 reads as line 1, which no card has",
         {},
         {"BLASTER=A240 I10 D3 H7 T6"},
         {},
         {},
         {"BLASTER=A240 I10 D3 H7 T6"}},
        {"8-bit DMA 5, which no card has", {}, {"BLASTER=A220 I5 D5 T1"}, {}, {}, {"BLASTER=A220 I5 D5 T1"}},
        {"16-bit DMA 4, which no card has", {}, {"BLASTER=A220 I5 D1 H4 T6"}, {}, {}, {"BLASTER=A220 I5 D1 H4 T6"}},
        {"an UltraSound", {}, {"ULTRASND=260,3,3,7,7"}, {}, GusConfig{0x260, 7}, {"ULTRASND=260,3,3,7,7"}},
        {"an UltraSound without an interrupt line, short fields",
         {},
         {"ULTRASND=250,1,1,0"},
         {},
         GusConfig{0x250, 0},
         {"ULTRASND=250,1,1,0"}},
        {"both cards",
         {},
         {"BLASTER=A220 I5 D1 T1", "ULTRASND=240,1,1,11,5"},
         SbConfig{SbKind::Original, 0x220, 5, 1, 5},
         GusConfig{0x240, 11},
         {"ULTRASND=240,1,1,11,5", "BLASTER=A220 I5 D1 T1"}},
        {"both on the same ports: the UltraSound keeps them",
         {},
         {"BLASTER=A240 I5 D1 T6", "ULTRASND=240,1,1,11,5"},
         {},
         GusConfig{0x240, 11},
         {"ULTRASND=240,1,1,11,5", "BLASTER=A240 I5 D1 T6"}},
        {"--card sb replaces the environment's card",
         CardKind::Sb,
         {"BLASTER=A240 I10 D3 H7 T6", "ULTRASND=260,3,3,7,7"},
         SbConfig{SbKind::Original, 0x220, 7, 1, 5},
         {},
         {"BLASTER=A220 I7 D1 T1"}},
        {"--card sbpro",
         CardKind::SbPro,
         {},
         SbConfig{SbKind::HighSpeed, 0x220, 7, 1, 5},
         {},
         {"BLASTER=A220 I7 D1 T3"}},
        {"--card sb16", CardKind::Sb16, {"BLASTER=A240"}, defaultSb16, {}, {"BLASTER=A220 I5 D1 H5 T6"}},
        {"--card gus", CardKind::Gus, {}, {}, GusConfig{0x240, 11}, {"ULTRASND=240,1,1,11,5"}},
        {"--card none", CardKind::None, {"BLASTER=A220 I5 D1 H5 T6"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const host::SoundCards cards = host::ChooseSoundCards(c.card, c.env);
        EXPECT_EQ(cards.soundBlaster, c.sb) << c.what;
        EXPECT_EQ(cards.ultraSound.has_value(), c.gus.has_value()) << c.what;
        // Both sides must hold a card before they are dereferenced; a mismatch has been reported
        // just above.
        if (cards.ultraSound && c.gus) {
            EXPECT_EQ(cards.ultraSound->port, c.gus->port) << c.what;
            EXPECT_EQ(cards.ultraSound->irq, c.gus->irq) << c.what;
        }
        EXPECT_EQ(cards.environment, c.programEnv) << c.what;
    }
}

// The host reads ULTRASND as the program does: the card is at the port and
// line the program's reading finds, or there is none and the reason says so.
TEST(SoundCards, TheUltraSoundCardIsWhereTheProgramLooks) {
    struct Case {
        std::string value;
        std::optional<GusConfig> card;
    };
    const Case cases[] = {
        {"240,1,1,11,5", GusConfig{0x240, 11}},
        {"240,1,1,11", GusConfig{0x240, 0}},    // no MIDI field: the program reads no line
        {"2400,1,1,7,5", GusConfig{0x240, 7}},  // three characters of the port
        {"240,1,1,x,5", GusConfig{0x240, 0}},   // a line that reads as none
        {"240,1,1,16,5", GusConfig{0x240, 0}},  // beyond the controllers
        {"a210,1,1,5,5", std::nullopt},         // no port the program reads
        {"22,1,1,7,7", std::nullopt},
        {"270,1,1,11,5", std::nullopt},  // the program's port, where no card can be
        {"240,1,1,1,5", std::nullopt},   // the keyboard's line
        {std::string(300, ' ') + "240", std::nullopt},
    };
    // Each setting is read twice, once by the host and once by the player inside a test PC, and
    // the two readings must agree.
    for (const Case& c : cases) {
        const std::string setting = "ULTRASND=" + c.value;
        const host::SoundCards cards = host::ChooseSoundCards({}, {setting});
        ASSERT_EQ(cards.ultraSound.has_value(), c.card.has_value()) << c.value;
        // The reason is there exactly when the card is not.
        EXPECT_EQ(cards.noCard.empty(), c.card.has_value()) << c.value;
        platform::DosConfig dos;
        dos.environment = {setting};
        testing_pc::TestPc pc(dos);
        player::Player p(*pc.pc);
        // Returns the port, or 0 when the setting gives none, and leaves the interrupt line in
        // p.config.
        const std::uint16_t port = player::ParseUltraSnd(p);
        // Where the program plays through a card, the PC carries it.
        EXPECT_EQ(cards.programCardMissing, port != 0 && !c.card) << c.value;
        if (c.card) {
            EXPECT_EQ(cards.ultraSound->port, c.card->port) << c.value;
            EXPECT_EQ(cards.ultraSound->irq, c.card->irq) << c.value;
            EXPECT_EQ(port, cards.ultraSound->port) << c.value;
            EXPECT_EQ(p.config.irq, cards.ultraSound->irq) << c.value;
        }
    }
}

// The host reads BLASTER as the program does: the card it builds is the
// one the program's own reading finds, and there is none where it finds none.
TEST(SoundCards, TheBlasterCardIsWhereTheProgramLooks) {
    // No expected values are listed: the program's parser gives the answer for each string, and
    // the host has to match it. The last string puts 300 blanks before its fields.
    const std::vector<std::string> values = {"A220 I5 D1 H5 T6 A240", "A220I5D1H5T6",
                                             "a260 i2 d3 t3",         "T1 D1 I7 A210",
                                             "A230 I9 D1 H6 T6 H7",   "A2201 I5 D1",
                                             "A270 I5 D1 T1",         "I5 D1 T1",
                                             "A220 I5 D1 T6",         std::string(300, ' ') + "A220 I5 D1"};
    for (const std::string& value : values) {
        const std::string setting = std::string("BLASTER=") + value;
        platform::DosConfig dos;
        dos.environment = {setting};
        testing_pc::TestPc pc(dos);
        player::Player p(*pc.pc);
        // A result above 0 means a card was found: 5 is the 16-bit kind, 3 the high-speed kind,
        // and other positive values the original kind.
        const std::int16_t kind = player::ParseBlaster(p);
        const std::optional<SbConfig> card = host::ChooseSoundCards({}, {setting}).soundBlaster;
        ASSERT_EQ(card.has_value(), kind > 0) << value;
        if (card) {
            EXPECT_EQ(card->kind, kind == 5 ? SbKind::Sixteen : kind == 3 ? SbKind::HighSpeed : SbKind::Original);
            EXPECT_EQ(card->port, p.config.port) << value;
            EXPECT_EQ(card->irq, p.config.irq) << value;
            // The program keeps a single DMA channel, the one it plays through, while the card
            // holds both; the kind says which of them to compare.
            EXPECT_EQ(kind == 5 ? card->dma16 : card->dma8, p.config.dma) << value;
        }
    }
}

TEST(SoundCards, InstalledCardsAnswerAtTheirPorts) {
    machine::Machine m;
    host::InstallSoundCards(m, host::ChooseSoundCards(CardKind::SbPro, {}));
    ASSERT_NE(m.soundBlaster, nullptr);
    EXPECT_EQ(m.soundBlaster->config().port, 0x220);
    // The reset handshake of a Sound Blaster: 1 and then 0 to base + 6, a pause, then 0xAA read
    // back at base + 0xA. Without the wait the answer need not be there yet.
    m.bus.write8(0x226, 1);
    m.bus.write8(0x226, 0);
    m.wait(machine::SbDsp::kResetDelay);
    EXPECT_EQ(m.bus.read8(0x22A), 0xAA);
    EXPECT_EQ(m.gus, nullptr);
}

TEST(SoundCards, CardOptionAndWavFileAreReadFromTheCommandLine) {
    const std::vector<std::string_view> good = {"--card", "sbpro", "--wav", "out.wav"};
    const host::ParsedOptions parsed = host::ParseOptions(good);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.options.card, CardKind::SbPro);
    EXPECT_EQ(parsed.options.wav, "out.wav");
    for (const std::string_view kind : {"sb", "sb16", "gus", "none"}) {
        const std::vector<std::string_view> args = {"--card", kind};
        EXPECT_TRUE(host::ParseOptions(args).ok()) << kind;
    }
    // The message names the rejected word and lists the accepted ones in full, so a new card kind
    // changes this text too.
    const std::vector<std::string_view> bad = {"--card", "adlib"};
    EXPECT_EQ(host::ParseOptions(bad).error, "--card: 'adlib' is not one of sb, sbpro, sb16, gus, none");
    const std::vector<std::string_view> empty = {"--wav", ""};
    EXPECT_FALSE(host::ParseOptions(empty).ok());
}

TEST(SoundCards, TheProgramFindsTheSettingTheHostChose) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string report;
    };
    const Case cases[] = {
        {{}, {"BLASTER=A220 I7 D1 T3"}, "Sound device: 3\n"},
        {{"--card", "none"}, {"BLASTER=A220 I7 D1 T3"}, "Sound device: -1\n"},
    };
    // The directory holds no module, yet the program reports its sound device before it ends,
    // which is enough here. With --card none the BLASTER setting never reaches it, and it reports
    // -1.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--dir", dir.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The views point into the strings of args, so args must not change from here until the
        // run is over.
        const std::vector<std::string_view> views(args.begin(), args.end());
        testing_pc::CapturingTerminal terminal;
        EXPECT_EQ(host::RunHost(views, terminal, c.env), 0);
        EXPECT_NE(terminal.outText().find(c.report), std::string::npos) << terminal.outText();
    }
}

}  // namespace
