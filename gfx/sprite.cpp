#include "gfx/sprite.h"

#include <algorithm>
#include <cstring>

#include "gfx/cost.h"

namespace gfx {

namespace {

// The part of a w x h rectangle at (x, y) that lies on the screen.
struct Visible {
    int firstColumn, endColumn;  // in the sprite, end exclusive
    int firstRow, endRow;
    bool empty() const { return firstColumn >= endColumn || firstRow >= endRow; }
};

Visible Clip(SpriteSize size, int x, int y) {
    Visible v{0, 0, 0, 0};
    if (y >= kScreenHeight || x >= kScreenWidth || y + size.height <= 0 || x + size.width <= 0) {
        return v;
    }
    v.firstRow = std::max(0, -y);
    v.endRow = std::min<int>(size.height, kScreenHeight - y);
    v.firstColumn = std::max(0, -x);
    v.endColumn = std::min<int>(size.width, kScreenWidth - x);
    return v;
}

enum class Copy { Transparent, ToSave, FromSave };

// The processor's work for `rows` rows of a transparent draw, `opaque` of
// their pixels written.
void ChargeDraw(platform::Pc& pc, std::uint32_t rows, std::uint32_t pixels, std::uint32_t opaque) {
    cost::Charge(pc, cost::kSpriteRow, rows);
    cost::Charge(pc, cost::kOpaquePixel, opaque);
    cost::Charge(pc, cost::kClearPixel, pixels - opaque);
}

// A sprite's row onto the screen, pixel 0 left out; returns the pixels
// copied. Without a branch, and with the two rows known apart, so that the
// compiler does many pixels at a time.
std::uint32_t CopyOpaquePixels(const std::uint8_t* __restrict own, std::uint8_t* __restrict on, std::size_t count) {
    std::uint32_t opaque = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t pixel = own[i];
        on[i] = pixel != 0 ? pixel : on[i];
        opaque += pixel != 0 ? 1u : 0u;
    }
    return opaque;
}

void ClippedCopy(platform::Pc& pc, Address sprite, Segment buffer, int x, int y, Copy mode) {
    cost::Charge(pc, cost::kSpriteCall);
    const SpriteSize size = SizeOf(pc, sprite);
    const Visible v = Clip(size, x, y);
    if (v.empty()) {
        return;
    }
    std::uint8_t* pixels = pc.machine.memory.at(sprite + 4);
    std::uint8_t* screen = BlockBytes(pc, buffer);
    const auto count = static_cast<std::size_t>(v.endColumn - v.firstColumn);
    const auto rows = static_cast<std::uint32_t>(v.endRow - v.firstRow);
    std::uint32_t opaque = 0;
    for (int j = v.firstRow; j < v.endRow; ++j) {
        std::uint8_t* own = pixels + j * size.width + v.firstColumn;
        std::uint8_t* on = screen + (y + j) * kScreenWidth + x + v.firstColumn;
        switch (mode) {
            case Copy::Transparent:
                opaque += CopyOpaquePixels(own, on, count);
                break;
            case Copy::ToSave:
                std::memcpy(own, on, count);
                break;
            case Copy::FromSave:
                std::memcpy(on, own, count);
                break;
        }
    }
    if (mode == Copy::Transparent) {
        ChargeDraw(pc, rows, rows * static_cast<std::uint32_t>(count), opaque);
    } else {
        cost::Charge(pc, cost::kSaveRow, rows);
        cost::Charge(pc, cost::kSaveByte, rows * static_cast<std::uint32_t>(count));
    }
}

}  // namespace

SpriteSize SizeOf(platform::Pc& pc, Address sprite) {
    const machine::Memory& m = pc.machine.memory;
    return {m.read16(sprite), m.read16(sprite + 2)};
}

void DrawSpriteUnclipped(platform::Pc& pc, Address sprite, Segment buffer, int x, int y) {
    cost::Charge(pc, cost::kSpriteCall);
    const SpriteSize size = SizeOf(pc, sprite);
    const std::uint8_t* pixels = pc.machine.memory.at(sprite + 4);
    std::uint32_t opaque = 0;
    for (int j = 0; j < size.height; ++j) {
        for (int i = 0; i < size.width; ++i) {
            const std::uint8_t p = pixels[j * size.width + i];
            if (p != 0) {
                *pc.machine.memory.at(buffer, static_cast<std::uint16_t>((y + j) * kScreenWidth + x + i)) = p;
                ++opaque;
            }
        }
    }
    ChargeDraw(pc, size.height, std::uint32_t{size.width} * size.height, opaque);
}

void DrawSprite(platform::Pc& pc, Address sprite, Segment buffer, int x, int y) {
    ClippedCopy(pc, sprite, buffer, x, y, Copy::Transparent);
}

void SaveBackground(platform::Pc& pc, Address save, Segment buffer, int x, int y) {
    ClippedCopy(pc, save, buffer, x, y, Copy::ToSave);
}

void RestoreBackground(platform::Pc& pc, Address save, Segment buffer, int x, int y) {
    ClippedCopy(pc, save, buffer, x, y, Copy::FromSave);
}

Address MakeSaveBuffer(platform::Pc& pc, Address sprite) {
    const SpriteSize size = SizeOf(pc, sprite);
    const auto bytes = static_cast<std::uint16_t>(size.width * size.height + 4);
    const BlockResult block = AllocBlock(pc, bytes);
    if (block.segment == 0) {
        pc.dos.terminate(0);
    }
    const Address save = machine::Linear(block.segment, 0);
    std::memcpy(pc.machine.memory.at(save), pc.machine.memory.at(sprite), bytes);
    return save;
}

}  // namespace gfx
