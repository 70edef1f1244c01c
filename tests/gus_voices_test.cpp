/*
 * Checks the register writes that turn a voice's state into sound on the card, both their values
 * and their order. VoiceRig prepares two samples and one voice; a test sets the voice's fields and
 * flags, runs one update and compares the recorded writes with a list worked out by hand. The
 * conversions behind those values, from period to frequency, volume to card level and voice count
 * to rate, are tested first on their own. The last test follows a volume ramp to its end, where a
 * separate watch replaces the ramp's coarse end level with the exact one.
 */
#include "gus/gus_voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gus/gus_access.h"
#include "machine/gus_card.h"
#include "player_state/replay_state.h"
#include "tests/gus_fixture.h"

namespace {

using gus_fixture::GusRig;
using gus_fixture::RegisterWrite;
using gus_fixture::RegisterWrites;
using gus_fixture::WritesOfVoice;

constexpr std::uint16_t kBase = 0x240;

// High and Low split a byte address over the card's two position registers: bits 7 to 19 go in the
// first, bits 0 to 6 in the top of the second. 0x1064 becomes 0x0020 and 0xC800.
std::uint16_t High(std::uint32_t a) { return static_cast<std::uint16_t>((a >> 7) & 0x1FFF); }
std::uint16_t Low(std::uint32_t a) { return static_cast<std::uint16_t>((a & 0x7F) << 9); }

TEST(GusVoices, FrequencyForPeriod) {
    struct Case {
        std::uint16_t rate;
        std::uint32_t period;
        std::uint16_t expected;
    };
    // Results are cut, not rounded: period 856 gives 388.5 and so 388. Period 5 would give 66505,
    // which would wrap to 969 in 16 bits, a far lower pitch.
    const Case cases[] = {
        {7056, 1712, 194}, {7056, 856, 388}, {3072, 1712, 446}, {7056, 0, 0},  // no division by zero
        {7056, 5, 0xFFFF},  // beyond the register: its highest step, not a wrapped one
        {7056, 8, 41566},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gus::GusFrequencyFor(c.rate, c.period), c.expected) << c.rate << " " << c.period;
    }
}

TEST(GusVoices, CardVolumes) {
    EXPECT_EQ(gus::CardVolume(0), 20000);
    EXPECT_EQ(gus::CardVolume(1), 38690);
    EXPECT_EQ(gus::CardVolume(32), 57890);
    EXPECT_EQ(gus::CardVolume(64), 61730);
    // Volumes above 64 get the level of 64.
    EXPECT_EQ(gus::CardVolume(300), 61730);
    for (std::uint16_t v = 1; v <= 64; ++v) {
        EXPECT_GT(gus::CardVolume(v), gus::CardVolume(v - 1)) << v;
    }
}

// One entry for each count from 0 to 32, where counts below 14 share the rate of 14. For 32 voices
// the rate is about 19293 Hz, so the entry is 192 * 16 = 3072.
TEST(GusVoices, RateTableFollowsTheVoiceCount) {
    for (int n = 0; n <= 32; ++n) {
        const int voices = std::max(n, 14);
        const double rate = 1000000.0 / (1.619695497 * voices);
        const auto at = static_cast<std::size_t>(n);
        EXPECT_EQ(gus::GusRateTable[at], 16 * (static_cast<int>(rate) / 100)) << n;
        // ... and so the card's own rate, to the hundred.
        EXPECT_NEAR(gus::GusRateTable[at] / 16 * 100, machine::Gus::RateForVoices(voices), 100) << n;
    }
}

struct VoiceRig : GusRig {
    VoiceRig() {
        gus::GusReset(player);
        // The index of the last voice, not a count: 0 has exactly one voice updated.
        player.play.song.lastVoice = 0;
        player.song.sampleAddress[1] = 0x1000;
        // Sample 1 loops over bytes 100 to 131, as loopEnd is one past the last; sample 2 plays
        // once.
        player::SampleInfo& looped = player.song.samples[1];
        looped.used = true;
        looped.length = 200;
        looped.looped = true;
        looped.loopStart = 100;
        looped.loopEnd = 132;
        player.song.sampleAddress[2] = 0x20;
        player::SampleInfo& once = player.song.samples[2];
        once.used = true;
        once.length = 5000;
    }
    replay::VoiceState& voice() { return player.play.voices[0]; }
    // Records a single update and keeps the writes to voice 0, so a test that calls it twice sees
    // the two updates apart.
    std::vector<RegisterWrite> update() {
        startRecording();
        gus::GusUpdateVoices(player);
        stopRecording();
        return WritesOfVoice(RegisterWrites(log, kBase), 0);
    }
};

TEST(GusVoices, LoopedNoteStart) {
    VoiceRig rig;
    rig.voice().sample = 1;
    rig.voice().volume = 64;
    rig.voice().pan = 12;
    rig.voice().flags = replay::VoiceFlagStart;
    // Ramp and voice are stopped before the addresses change, and the voice is restarted at the
    // low level 0x4E00 before the ramp lifts it. The ramp's bounds are the upper bytes of the card
    // volumes: 20000 / 256 is 78 and 61730 / 256 is 241. The loop's end register gets 0x1084, the
    // byte just after the loop.
    const std::vector<RegisterWrite> expected = {
        {0, 0x01, 194},
        {0, 0x0D, 2},
        {0, 0x00, 2},
        {0, 0x01, 194},
        {0, 0x0A, High(0x1000)},
        {0, 0x0B, Low(0x1000)},
        {0, 0x02, High(0x1064)},
        {0, 0x03, Low(0x1064)},
        {0, 0x04, High(0x1084)},
        {0, 0x05, Low(0x1084)},
        {0, 0x09, 0x4E00},
        {0, 0x00, 8},
        {0, 0x0D, 2},
        {0, 0x09, 0x4E00},
        {0, 0x06, 0x1F},
        {0, 0x08, 241},
        {0, 0x07, 78},
        {0, 0x0D, 0},
        {0, 0x0C, 12},
    };
    EXPECT_EQ(rig.update(), expected);
    // A flag left set would start the note again at the next update.
    EXPECT_EQ(rig.voice().flags, 0);
    // This is the exact target, though the ramp itself can only reach 241 * 256 = 61696.
    EXPECT_EQ(rig.voice().hwVolume, 61730);
    const machine::Gus::Voice& v = rig.card->state().voices[0];
    EXPECT_NE(v.control & machine::Gus::kLoop, 0);
    EXPECT_EQ(v.control & machine::Gus::kStopped, 0);
    // Positions carry 9 fraction bits, and the shift leaves the byte address.
    EXPECT_EQ(v.start >> 9, 0x1064u);
    EXPECT_EQ(v.end >> 9, 0x1084u);
    EXPECT_EQ(v.pan, 12);
}

TEST(GusVoices, OneShotNoteStartAtAnOffset) {
    VoiceRig rig;
    rig.voice().sample = 2;
    rig.voice().offset = 2;
    rig.voice().volume = 0;
    rig.voice().flags = replay::VoiceFlagStart;
    const std::vector<RegisterWrite> w = rig.update();
    ASSERT_GE(w.size(), 12u);
    // Skips the four writes that set the frequency and stop the ramp and the voice.
    const std::vector<RegisterWrite> addresses(w.begin() + 4, w.begin() + 12);
    // The offset moves the start to 0x20 + 2. The end is 0x20 + 5000 + 1 = 0x13A9, the second of
    // the two bytes after the sample's data.
    EXPECT_EQ(addresses, (std::vector<RegisterWrite>{{0, 0x0A, High(0x22)},
                                                     {0, 0x0B, Low(0x22)},
                                                     {0, 0x02, High(0x22)},
                                                     {0, 0x03, Low(0x22)},
                                                     {0, 0x04, High(0x13A9)},
                                                     {0, 0x05, Low(0x13A9)},
                                                     {0, 0x09, 0x4E00},
                                                     {0, 0x00, 0}}));
    // Volume 0 is the card's quietest ramp level, 20000, never silence.
    EXPECT_EQ(rig.voice().hwTargetVolume, 20000);
    // Four opening writes, eight for addresses, level and control, and three of the ramp come
    // before this one. Its upper bound of 78 is also the starting level, so the volume does not
    // rise.
    const RegisterWrite rampUpper = w[15];
    EXPECT_EQ(rampUpper, (RegisterWrite{0, 0x08, 78}));
}

TEST(GusVoices, FlagsOtherThanStart) {
    struct Case {
        const char* what;
        std::uint8_t flags;
        std::uint16_t volume;
        std::uint16_t hwVolume;
        std::vector<RegisterWrite> expected;  // after the frequency write
    };
    const std::uint32_t position = 0x1000 + 40;
    // hwVolume is the level the card was last given. Volume 32 maps to 57890, so the first case
    // has nothing to change. In the falling ramp the bounds stay ordered, upper 241 and lower 151,
    // and the 0x40 in the control register gives the direction.
    const Case cases[] = {
        {"volume unchanged touches nothing", replay::VoiceFlagVolume, 32, 57890, {}},
        {"volume down ramps between levels",
         replay::VoiceFlagVolume,
         1,
         61730,
         {{0, 0x0D, 2}, {0, 0x09, 241 << 8}, {0, 0x06, 0x1F}, {0, 0x08, 241}, {0, 0x07, 151}, {0, 0x0D, 0x40}}},
        {"pan", replay::VoiceFlagPan, 32, 57890, {{0, 0x0C, 5}}},
        {"position", replay::VoiceFlagPosition, 32, 57890, {{0, 0x0A, High(position)}, {0, 0x0B, Low(position)}}},
        {"stop", replay::VoiceFlagStop, 32, 57890, {{0, 0x0D, 2}, {0, 0x09, 0}, {0, 0x0D, 2}, {0, 0x00, 0x03}}},
    };
    for (const Case& c : cases) {
        VoiceRig rig;
        rig.voice().sample = 1;
        rig.voice().offset = 40;
        rig.voice().pan = 5;
        rig.voice().volume = c.volume;
        rig.voice().hwVolume = c.hwVolume;
        rig.voice().flags = c.flags;
        std::vector<RegisterWrite> w = rig.update();
        ASSERT_FALSE(w.empty()) << c.what;
        EXPECT_EQ(w.front().reg, 0x01) << c.what;
        // The frequency is written on each update whatever the flags say, so it is checked once
        // here and left out of the lists.
        w.erase(w.begin());
        EXPECT_EQ(w, c.expected) << c.what;
        EXPECT_EQ(rig.voice().flags, 0) << c.what;
        if (c.flags == replay::VoiceFlagStop) {
            EXPECT_EQ(rig.voice().volume, 0);
            EXPECT_EQ(rig.voice().hwTargetVolume, 0);
        }
    }
}

TEST(GusVoices, StartWinsOverStop) {
    VoiceRig rig;
    rig.voice().sample = 1;
    rig.voice().volume = 64;
    // If the stop were applied too, the volume and target would end at 0 and the voice would be
    // halted.
    rig.voice().flags = replay::VoiceFlagStart | replay::VoiceFlagStop;
    rig.update();
    EXPECT_EQ(rig.card->state().voices[0].control & machine::Gus::kStopped, 0);
    EXPECT_EQ(rig.voice().hwTargetVolume, 61730);
    EXPECT_EQ(rig.voice().volume, 64);
}

TEST(GusVoices, OnlyVoicesUpToLastVoiceAreProgrammed) {
    VoiceRig rig;
    for (const std::int16_t last : {std::int16_t{-1}, std::int16_t{0}, std::int16_t{3}}) {
        rig.player.play.song.lastVoice = last;
        rig.startRecording();
        gus::GusUpdateVoices(rig.player);
        int frequencyWrites = 0;
        for (const RegisterWrite& w : RegisterWrites(rig.log, kBase)) {
            // One write per voice holds because no note starts here; a start writes the frequency
            // twice.
            frequencyWrites += w.reg == 0x01;
        }
        EXPECT_EQ(frequencyWrites, last + 1);
    }
}

TEST(GusVoices, RampWatchSetsTheExactTargetOnceARampEnds) {
    VoiceRig rig;
    rig.voice().sample = 1;
    rig.voice().volume = 64;
    rig.voice().flags = replay::VoiceFlagStart;
    rig.update();
    // A ramp stopped by the program is left alone.
    rig.player.play.song.lastVoice = 1;
    // Voice 1 gets a level set directly, which must survive the watch. It lies within lastVoice,
    // so the watch does look at it.
    gus::GusSetVolume(rig.player, 1, 0x1230);
    rig.m.wait(200'000'000);
    rig.card->flush();
    const machine::Gus::Voice& v = rig.card->state().voices[0];
    // Bit 0 says the ramp has stopped and bit 1 that a stop was asked for; 1 alone therefore means
    // it reached its bound.
    ASSERT_EQ(v.volumeControl & 0x03, 0x01) << "the ramp has ended by itself";
    // The ramp ends at 241 << 4 = 3856 in the card's 12-bit level, two steps short of the target's
    // 61730 >> 4 = 3858.
    EXPECT_EQ(v.volume >> 9, 241u << 4);

    rig.startRecording();
    gus::GusRampWatch(rig.player);
    const auto writes = RegisterWrites(rig.log, kBase);
    EXPECT_EQ(writes, (std::vector<RegisterWrite>{{0, 0x0D, 2}, {0, 0x09, 61730}}));
    // v refers to the card's live state, so it shows the level the watch has just written.
    EXPECT_EQ(v.volume >> 9, 61730u >> 4);
    EXPECT_EQ(rig.card->state().voices[1].volume >> 9, 0x1230u >> 4);

    // Corrected once: the next watch finds the ramp stopped on request.
    rig.startRecording();
    gus::GusRampWatch(rig.player);
    EXPECT_TRUE(RegisterWrites(rig.log, kBase).empty());
}

}  // namespace
