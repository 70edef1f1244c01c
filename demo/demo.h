// The demo's main program: start-up report, module check, the buffers,
// palettes, sprites and tables the visual parts share, the timeline, the
// end screen and the release of everything.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "assets/pictures.h"
#include "gfx/show.h"
#include "platform/pc.h"
#include "player/session.h"

namespace demo {

inline constexpr const char* kModuleFileName = "zorpa.dat";
// The exact size of the module the demo is shipped with.
inline constexpr std::uint32_t kExpectedModuleSize = 240092;
inline constexpr const char* kBanner = "Zindelor - a Quimbo production, 1996";
inline constexpr const char* kTitleLine = "Zindelor.. Quimbo 1996";

std::string HexWord3(std::uint16_t value);

// A value as the program's 48-bit reals hold it: 40 significant bits.
double RoundToReal48(long double value);

using DemoState = gfx::DemoState;

class Demo {
public:
    explicit Demo(platform::Pc& pc);

    // The whole program, from the banner to the end; returns its exit code.
    int Run();

    void Main();
    void PrepareDemo();
    void ShowTitle();
    void WaitRetraces(std::uint32_t count);
    void SetKeyboardIrq(bool enabled);
    bool EscPressed();
    void ShowEndScreen();
    void ReleaseAll();

    // The program image: the pictures and the end screen placed in memory.
    void LoadProgramData();

    DemoState& state() { return state_; }
    // What the visual parts are given.
    gfx::Show show() { return gfx::Show{pc_, state_}; }
    platform::Pc& pc() { return pc_; }
    player::SoundConfig& soundConfig() { return session_.player().config; }
    player::Player& player() { return session_.player(); }

private:
    void CheckModuleFile();
    gfx::Segment AllocFrameBuffer();
    void FormSprites();
    void FillTrigTables();

    platform::Pc& pc_;
    DemoState state_;
    player::Session session_;
};

}  // namespace demo
