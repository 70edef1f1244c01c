// Where the show's pictures meet the tune: the frames, counted from
// StartMusic, at which the monitor first shows each event the tune changes
// section on. The composer fits the tune's tempo to this table, and a test
// plays the show against it; nothing else states these frames.
//
// Frame n is the n-th retrace after StartMusic (the music starts inside a
// retrace, at the end of the pause before it). Everything the program draws
// after waiting for retrace R is on the monitor at retrace R + 1. The counts
// below are the parts' own: the drop-in's 52 frames, the painter's script,
// the fades' passes, the orbit's 1540 and the circle's 455 frames. None of
// them depends on the speed of the processor, since the music starts after
// the Julia set; only the two pauses made of retrace polls depend on the
// cost of a poll.
#pragma once

#include <array>
#include <string_view>

#include "machine/port_bus.h"
#include "machine/vga.h"

namespace demo::music_sync {

// Seconds of virtual time from StartMusic to frame n.
inline constexpr double kFrameSeconds = static_cast<double>(machine::Vga::kFrame) / 1e9;
constexpr double SecondsOfFrame(int frame) { return frame * kFrameSeconds; }

// WaitRetraces polls the retrace bit once per call, and calls inside one
// retrace return at once: this many of them fit in one retrace.
inline constexpr int kPollsPerRetrace =
    static_cast<int>(((machine::Vga::kRetraceEndLine - machine::Vga::kRetraceFirstLine) * machine::Vga::kLine +
                      machine::PortBus::kReadCost - 1) /
                     machine::PortBus::kReadCost);
// The retraces that WaitRetraces (polls) waits for, the first included.
constexpr int RetracesOfPolls(int polls) { return (polls + kPollsPerRetrace - 1) / kPollsPerRetrace; }

// The parts' frame counts.
inline constexpr int kDropInLandingFrame = 17;  // drop-in frame (from 0) where the picture first lands
inline constexpr int kDropInFrames = 52;
inline constexpr int kPauseAfterDropIn = 2000;    // retrace polls before the painter part
inline constexpr int kShipOneEnters = 227;        // painter frames (from 1): state 1 begins
inline constexpr int kShipTwoEnters = 1034;       // state 5 begins
inline constexpr int kPainterPauseFrame = 1456;   // the frame that adds the closing pause
inline constexpr int kPainterClosingPause = 140;  // retrace polls
inline constexpr int kWhitePass = 11;             // the pass of a fade to white that reaches white
inline constexpr int kFadeToWhitePasses = 12;
inline constexpr int kFadeDownPasses = 64;  // from white, or to black
inline constexpr int kBlackPass = 63;       // the pass of the fade to black that reaches black
inline constexpr int kOrbitFrames = 1540;
inline constexpr int kEllipseStarts = 202;  // orbit frames (from 1): the centre leaves its rest and jumps
inline constexpr int kBounceStarts = 503;   // the centre jumps from the ellipse to the bounce
inline constexpr int kFirstLanding = 578;   // the bounce's angle comes to 0: the ring touches down
inline constexpr int kLandingFrames = 90;   // and again every 180 degrees at 2 a frame
inline constexpr int kLandings = 11;        // the last at frame 1478, before the rest from frame 1504
inline constexpr int kCircleFrames = 455;

// The retrace each step waits for last.
inline constexpr int kDropInLastRetrace = kDropInFrames;  // drop-in frame k waits for retrace k + 1
// The pause ends inside its last retrace; the painter's first frame takes
// longer to draw (some 4 ms on any of the processors) than is left of that
// retrace, so it waits for the next one: painter frame n waits for retrace
// kPainterBase + n.
inline constexpr int kPainterBase = kDropInLastRetrace + RetracesOfPolls(kPauseAfterDropIn);
inline constexpr int kPainterPauseRetrace =
    kPainterBase + kPainterPauseFrame - 1 + RetracesOfPolls(kPainterClosingPause);
// The painter's fade, its last present, the orbit's white present, its fade from white.
inline constexpr int kOrbitBase = kPainterPauseRetrace + kFadeToWhitePasses + 1 + 1 + kFadeDownPasses;
inline constexpr int kOrbitFadeBase = kOrbitBase + kOrbitFrames;  // pass p waits for kOrbitFadeBase + p
// The circle part's white present, then its frames.
inline constexpr int kCircleBase = kOrbitFadeBase + kFadeToWhitePasses + 1;
inline constexpr int kBlackFadeBase = kCircleBase + kCircleFrames;

struct SyncPoint {
    std::string_view name;  // as the score's "sync" lines name it
    int frame;              // first shown at this frame after StartMusic
    std::string_view what;
};

// Orbit frame n waits for retrace kOrbitBase + n and is shown at the next.
constexpr int OrbitFrameShown(int n) { return kOrbitBase + n + 1; }
constexpr int LandingShown(int k) { return OrbitFrameShown(kFirstLanding + k * kLandingFrames); }

// A row is heard some time after the replayer plays it, by an amount that
// depends on the card: the UltraSound takes a tick's voice changes at the
// next tick's interrupt, so the song's first tick is heard about 42 ms after
// StartMusic; the Sound Blasters mix a block ahead of the one the DSP plays,
// about 98 ms. The tune aims its cues between the two.
inline constexpr double kUltraSoundHearsAfter = 0.042;
inline constexpr double kBlasterHearsAfter = 0.098;
inline constexpr double kCueLead = (kUltraSoundHearsAfter + kBlasterHearsAfter) / 2;

inline constexpr std::array<SyncPoint, 11> kSyncPoints = {{
    {"landing", kDropInLandingFrame + 2, "the drop-in's picture lands"},
    {"ship1", kPainterBase + kShipOneEnters + 1, "the first ship flies in, the group logo after it"},
    {"ship2", kPainterBase + kShipTwoEnters + 1, "the second ship flies in, the presents text after it"},
    {"painterfade", kPainterPauseRetrace + 1 + 1, "the painter part starts its fade to white"},
    {"orbitflash", kPainterPauseRetrace + kWhitePass + 1, "the screen is white: the orbit part's flash"},
    {"ellipse", OrbitFrameShown(kEllipseStarts), "the ring jumps onto the ellipse"},
    {"bounce", OrbitFrameShown(kBounceStarts), "the ring jumps into the bounce; it lands every 90 frames"},
    {"orbitfade", kOrbitFadeBase + 1 + 1, "the orbit part starts its fade to white"},
    {"circleflash", kOrbitFadeBase + kWhitePass + 1, "the screen is white: the circle part's flash"},
    {"fadetoblack", kBlackFadeBase + 1 + 1, "the circle part starts its fade to black"},
    {"black", kBlackFadeBase + kBlackPass + 1, "the screen is black; the show ends and the music stops"},
}};

constexpr const SyncPoint* FindSyncPoint(std::string_view name) {
    for (const SyncPoint& s : kSyncPoints) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace demo::music_sync
