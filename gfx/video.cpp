#include "gfx/video.h"

#include <cstring>

#include "gfx/cost.h"

namespace gfx {

namespace {
constexpr std::uint16_t kDacWriteAddress = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;
constexpr std::uint16_t kInputStatus = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;
}  // namespace

BlockResult AllocBlock(platform::Pc& pc, std::uint16_t size) {
    const auto paragraphs = static_cast<std::uint16_t>(size / 16 + 1);
    const platform::Dos::Allocation a = pc.dos.allocateParagraphs(paragraphs);
    return {a.error == 0 ? a.segment : Segment{0}, a.error};
}

std::uint16_t FreeBlock(platform::Pc& pc, Segment& block) {
    const std::uint16_t status = pc.dos.freeSegment(block);
    block = 0;
    return status;
}

void SetGraphicsMode(platform::Pc& pc) { pc.bios.setVideoMode(machine::Vga::kGraphicsMode); }

void SetTextMode(platform::Pc& pc) { pc.bios.setVideoMode(machine::Vga::kTextMode); }

// Polls the retrace bit until it is set; returns at once inside a retrace: it
// does not wait for one to end first. (The bus counts the poll's idle reads
// without making each one; the time is that of reading 1 us after 1 us.)
void WaitRetrace(platform::Pc& pc) { pc.machine.bus.pollUntil(kInputStatus, kVerticalRetrace, kVerticalRetrace); }

void SetPalette(platform::Pc& pc, Segment palette) {
    const std::uint8_t* bytes = BlockBytes(pc, palette);
    pc.machine.bus.write8(kDacWriteAddress, 0);
    for (int i = 0; i < kPaletteBytes; ++i) {
        pc.machine.bus.write8(kDacData, bytes[i]);
    }
}

void Present(platform::Pc& pc, Segment buffer) {
    std::memcpy(pc.machine.memory.at(machine::Memory::kGraphicsBase), BlockBytes(pc, buffer), kFrameBufferBytes);
    pc.machine.wait(kPresentTime);
}

void CopyBuffer(platform::Pc& pc, Segment source, Segment destination) {
    std::memmove(BlockBytes(pc, destination), BlockBytes(pc, source), kFrameBufferBytes);
    cost::Charge(pc, cost::kBlockCall + cost::Mix{{cost::Op::RepMovsStart, 1}});
    cost::Charge(pc, cost::kWordCopy, kFrameBufferBytes / 2);
}

void PutPixel(platform::Pc& pc, Segment workBuffer, std::int16_t x, std::int16_t y, std::uint8_t colour) {
    const auto offset = static_cast<std::uint16_t>(y * kScreenWidth + x);
    *pc.machine.memory.at(workBuffer, offset) = colour;
    cost::Charge(pc, cost::kPutPixel);
}

}  // namespace gfx
