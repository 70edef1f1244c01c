#include "demo/demo.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "assets/embedded.h"
#include "gfx/circle.h"
#include "gfx/cost.h"
#include "gfx/julia.h"
#include "gfx/orbit.h"
#include "gfx/sprite.h"
#include "gfx/wanderer.h"
#include "platform/interrupts.h"
#include "player/music.h"

namespace demo {

namespace {
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr char kBel = 7;
}  // namespace

std::string HexWord3(std::uint16_t value) {
    return {kHexDigits[(value >> 8) & 15], kHexDigits[(value >> 4) & 15], kHexDigits[value & 15]};
}

double RoundToReal48(long double value) {
    if (value == 0 || !std::isfinite(value)) {
        return static_cast<double>(value);
    }
    int exponent = 0;
    const long double mantissa = std::frexp(value, &exponent);  // 0.5 <= |m| < 1
    return static_cast<double>(std::ldexp(std::nearbyint(std::ldexp(mantissa, 40)), exponent - 40));
}

Demo::Demo(platform::Pc& pc) : pc_(pc), session_(pc) {}

int Demo::Run() {
    return platform::RunProgram(pc_, [this] {
        LoadProgramData();
        Main();
    });
}

// The pictures and the end screen are part of the program image, so the
// sprites formed from them live in the machine's memory like everything else.
void Demo::LoadProgramData() {
    gfx::Address next = machine::Linear(platform::Dos::kProgramSegment, 0);
    auto place = [&](std::string_view name) {
        const std::span<const std::uint8_t> bytes = assets::Embedded(name);
        const gfx::Address at = next;
        std::memcpy(pc_.machine.memory.at(at), bytes.data(), bytes.size());
        next += static_cast<gfx::Address>((bytes.size() + 15) & ~std::size_t{15});
        return at;
    };
    for (int i = 0; i < assets::kPictureCount; ++i) {
        state_.pictures[static_cast<std::size_t>(i)] = place(assets::kPictureFiles[static_cast<std::size_t>(i)]);
    }
    state_.endScreen = place(assets::kEndScreenFile);
}

void Demo::Main() {
    platform::Console& con = pc_.console;
    state_.abortRequested = false;
    con.writeLine(kBanner);
    con.writeLine();
    PrepareDemo();
    SetKeyboardIrq(false);
    WaitRetraces(2000);
    gfx::SetGraphicsMode(pc_);
    ShowTitle();
    gfx::ComputeJulia(pc_, state_.backdrop);
    if (!state_.abortRequested) {
        WaitRetraces(1500);
        player::StartMusic(player());
        gfx::SetPalette(pc_, state_.basePalette);
        gfx::DropIn(pc_, state_.backdrop, state_.workBuffer);
        if (!state_.abortRequested) {
            WaitRetraces(2000);
            gfx::WandererPart(show());
        }
        if (!state_.abortRequested) {
            gfx::OrbitSequence(show());
        }
        if (!state_.abortRequested) {
            gfx::CircleSequence(show());
        }
    }
    gfx::SetTextMode(pc_);
    ShowEndScreen();
    SetKeyboardIrq(true);
    ReleaseAll();
    pc_.dos.terminate(0);
}

void Demo::PrepareDemo() {
    platform::Console& con = pc_.console;
    state_.basePalette = gfx::AllocBlock(pc_, gfx::kPaletteBytes).segment;
    session_.startDevice();

    const player::SoundConfig& sound = player().config;
    con.write("Sound device: ");
    con.writeSigned(sound.deviceKind);
    con.writeLine();
    con.write("Port ");
    con.write(HexWord3(sound.port));
    con.write(" IRQ ");
    con.writeUnsigned(sound.irq);
    con.write(" DMA ");
    con.writeUnsigned(sound.dma);
    con.writeLine();

    session_.initPlayer();
    session_.installXmsStore();
    CheckModuleFile();
    session_.load(kModuleFileName);
    if (player().config.loadError != 0) {
        con.writeLine("Load error (zorpa.dat) !");
        pc_.dos.terminate(1);
    }

    state_.backdrop = AllocFrameBuffer();
    state_.workBuffer = AllocFrameBuffer();
    state_.plainBackdrop = AllocFrameBuffer();
    if (state_.basePalette == 0) {
        pc_.dos.terminate(0);
    }
    std::memcpy(gfx::BlockBytes(pc_, state_.basePalette),
                pc_.machine.memory.at(state_.pictures[0] + assets::kPaletteOffset), gfx::kPaletteBytes);
    FormSprites();
    state_.horizontalShipSave = gfx::MakeSaveBuffer(pc_, state_.horizontalShipSprite);
    state_.diagonalShipSave = gfx::MakeSaveBuffer(pc_, state_.diagonalShipSprite);
    state_.groupLogoSave = gfx::MakeSaveBuffer(pc_, state_.groupLogoSprite);
    state_.presentsSave = gfx::MakeSaveBuffer(pc_, state_.presentsSprite);
    state_.fadePalette = gfx::AllocBlock(pc_, gfx::kPaletteBytes).segment;
    if (state_.backdrop == 0 || state_.workBuffer == 0 || state_.fadePalette == 0) {
        pc_.dos.terminate(0);
    }
    std::memcpy(gfx::BlockBytes(pc_, state_.fadePalette), gfx::BlockBytes(pc_, state_.basePalette), gfx::kPaletteBytes);
    FillTrigTables();
}

// A missing file counts as size 0; any size but the shipped one ends the
// program silently.
void Demo::CheckModuleFile() {
    const int file = pc_.dos.openFile(kModuleFileName);
    const std::uint32_t size = file >= 0 ? pc_.dos.fileSize(file) : 0;
    if (size != kExpectedModuleSize) {
        pc_.dos.terminate(0);
    }
    pc_.dos.closeFile(file);
}

gfx::Segment Demo::AllocFrameBuffer() {
    const gfx::Segment block = gfx::AllocBlock(pc_, gfx::kFrameBufferBytes).segment;
    if (block == 0) {
        pc_.console.writeChar(kBel);
        pc_.dos.terminate(0);
    }
    return block;
}

// Each sprite's header overwrites the last four palette bytes of its picture.
void Demo::FormSprites() {
    using assets::Picture;
    machine::Memory& mem = pc_.machine.memory;
    auto form = [&](Picture p) {
        const gfx::Address picture = state_.pictures[static_cast<std::size_t>(p)];
        mem.write16(picture + assets::kSpriteOffset, mem.read16(picture + assets::kWidthOffset));
        mem.write16(picture + assets::kSpriteOffset + 2, mem.read16(picture + assets::kHeightOffset));
        return picture + assets::kSpriteOffset;
    };
    state_.horizontalShipSprite = form(Picture::HorizontalShip);
    state_.diagonalShipSprite = form(Picture::DiagonalShip);
    state_.groupLogoSprite = form(Picture::GroupLogo);
    state_.presentsSprite = form(Picture::Presents);
    state_.titleLogoSprite = form(Picture::TitleLogo);
    state_.ballSprite = form(Picture::Ball);
    const gfx::SpriteSize ball = gfx::SizeOf(pc_, state_.ballSprite);
    state_.ballWidth = ball.width;
    state_.ballHeight = ball.height;
}

void Demo::FillTrigTables() {
    for (int i = 0; i <= 360; ++i) {
        const long double angle = (static_cast<long double>(i) * 2.0L * std::numbers::pi_v<long double>) / 360.0L;
        state_.cosTable[static_cast<std::size_t>(i)] = RoundToReal48(std::cos(angle));
        state_.sinTable[static_cast<std::size_t>(i)] = RoundToReal48(std::sin(angle));
    }
    gfx::cost::Charge(pc_, gfx::cost::kTrigEntry, static_cast<std::uint32_t>(state_.cosTable.size()));
}

void Demo::ShowTitle() {
    platform::Console& con = pc_.console;
    con.directVideo = false;
    con.setTextColour(15);
    con.gotoXY(7, 12);
    con.write(kTitleLine);
}

void Demo::WaitRetraces(std::uint32_t count) { gfx::WaitRetraces(pc_, count); }

void Demo::SetKeyboardIrq(bool enabled) {
    if (enabled) {
        platform::UnmaskLine(pc_.machine, platform::kKeyboardLine);
    } else {
        platform::MaskLine(pc_.machine, platform::kKeyboardLine);
    }
}

bool Demo::EscPressed() { return gfx::EscPressed(pc_, state_); }

void Demo::ShowEndScreen() {
    platform::Console& con = pc_.console;
    con.clearScreen();
    con.setTextColour(7);
    std::memcpy(pc_.machine.memory.at(machine::Memory::kTextBase), pc_.machine.memory.at(state_.endScreen),
                assets::kEndScreenBytes);
    con.gotoXY(1, 17);
}

void Demo::ReleaseAll() {
    auto freeAddress = [&](gfx::Address& a) {
        gfx::Segment s = static_cast<gfx::Segment>(a >> 4);
        gfx::FreeBlock(pc_, s);
        a = 0;
    };
    gfx::FreeBlock(pc_, state_.basePalette);
    freeAddress(state_.horizontalShipSave);
    freeAddress(state_.diagonalShipSave);
    freeAddress(state_.groupLogoSave);
    freeAddress(state_.presentsSave);
    gfx::FreeBlock(pc_, state_.backdrop);
    gfx::FreeBlock(pc_, state_.workBuffer);
    gfx::FreeBlock(pc_, state_.plainBackdrop);
    player::StopMusic(player());
    session_.end();
}

}  // namespace demo
