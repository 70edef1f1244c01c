#include "player/control.h"

#include "gus/gus_access.h"
#include "gus/gus_timing.h"
#include "platform/interrupts.h"
#include "player/music.h"
#include "player_state/device_codes.h"
#include "replay/sequencer.h"
#include "sb/dsp_driver.h"

namespace player {

namespace {

constexpr int kCascadeLine = 2;
constexpr std::uint32_t kGusClearedBytes = 32;
constexpr char kBel = 7;

// Lines 8..15 sit behind the cascade line of the first controller, which
// must be open as well.
void HookInterruptLine(Player& player) {
    machine::Machine& m = player.pc.machine;
    const int line = player.config.irq & 0x0F;
    player.deviceVector = platform::VectorOfLine(line);
    platform::UnmaskLine(m, line);
    if (line >= 8) {
        platform::UnmaskLine(m, kCascadeLine);
    }
    player.savedVector = player.pc.dos.getVector(player.deviceVector);
}

void StopDevice(Player& player) {
    if (player.config.deviceKind == device_kind::kUltraSound) {
        gus::GusStop(player);
    }
    // SbStop also frees the mixer's buffers and its EMS handle.
    if (IsBlaster(player.config.deviceKind)) {
        sb::SbStop(player);
    }
}

}  // namespace

void InitPlayer(Player& player) {
    Song& song = player.song;
    song.orderList.fill(0);
    for (unsigned n = 0; n < kMaxChannels; ++n) {
        replay::ResetChannel(player.play, n);
    }
    song.samples.fill(SampleInfo{});
    song.header = SongHeader{};
    song.header.channelCount = 4;
    song.header.playChannelCount = 4;
    // Not playing, at the song's start: the song state's defaults.
    player.play.song = replay::SongState{};

    song.sampleMemoryBase = 0;
    song.nextSamplePosition = song.sampleMemoryBase + 16;
    if (player.config.deviceKind == device_kind::kUltraSound) {
        for (std::uint32_t a = 0; a < kGusClearedBytes; ++a) {
            gus::GusPoke(player, a, 0);
        }
    }
    player.moduleLoaded = false;

    platform::Dos& dos = player.pc.dos;
    player.previousExitHandler = dos.exitHandler();
    dos.setExitHandler(platform::ExitHandler{PlayerExitHandler, &player});

    HookInterruptLine(player);
    // The device starts here and installs its handler in deviceVector.
    // Kind -1 starts nothing.
    if (player.config.deviceKind == device_kind::kUltraSound) {
        gus::GusStart(player);
    } else if (IsBlaster(player.config.deviceKind)) {
        sb::SbStart(player);
    }
}

void ShutdownPlayer(Player& player) {
    if (player.play.song.playing != 0) {
        player::StopMusic(player);
    }
    player.pc.dos.setVector(player.deviceVector, player.savedVector);
    player.pc.dos.setExitHandler(player.previousExitHandler);
    StopDevice(player);
}

void PlayerExitHandler(void* context) {
    Player& player = *static_cast<Player*>(context);
    player.pc.dos.setExitHandler(player.previousExitHandler);
    player::StopMusic(player);
    player.pc.dos.setVector(player.deviceVector, player.savedVector);
    StopDevice(player);
    for (int i = 0; i < kAlarmBells; ++i) {
        player.pc.console.writeChar(kBel);
    }
}

}  // namespace player
