#include "gfx/julia.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "gfx/cost.h"
#include "gfx/frame.h"

namespace gfx {

namespace {

// 2^(p - 40) + 1 for the p-bit mantissa of long double.
constexpr long double SplitFactor() {
    long double f = 1;
    for (int i = 0; i < std::numeric_limits<long double>::digits - 40; ++i) {
        f *= 2;
    }
    return f + 1;
}

}  // namespace

// Veltkamp's split: with c = v * SplitFactor(), c - (c - v) is v rounded to
// its top 40 bits, halves to even; three operations instead of taking the
// number's format apart. On x86, long double is the 8087's extended format
// (64-bit mantissa) that the program computed in.
long double Real48(long double v) {
    constexpr long double kSplit = SplitFactor();
    const long double c = v * kSplit;
    return c - (c - v);
}

namespace {

constexpr long double kLeftEdge = -3.0L;
constexpr long double kTopEdge = -1.875L;
constexpr double kEscapeRadiusSquared = 4.0;
constexpr long double kThreeHalvesPi = 4.71238898038469L;

struct JuliaConstants {
    long double step = Real48(6.0L / 320.0L);
    long double cx = Real48(0.2L);
    long double cy = Real48(0.6L);
};

const JuliaConstants& Constants() {
    static const JuliaConstants constants;
    return constants;
}

}  // namespace

std::uint8_t JuliaColour(int row, int column) {
    const JuliaConstants& k = Constants();
    long double zx = Real48(column * k.step + kLeftEdge);
    long double zy = Real48(row * k.step + kTopEdge);
    int n = 0;
    for (;;) {
        const long double x = zx;
        const long double y = zy;
        zx = Real48(x * x - y * y + k.cx);
        zy = Real48(x * 2 * y + k.cy);
        ++n;
        if (n > kJuliaIterationLimit || zx * zx + zy * zy > kEscapeRadiusSquared) {
            break;
        }
    }
    return static_cast<std::uint8_t>(n + kJuliaColourOffset);
}

std::uint8_t JuliaColourDouble(int row, int column) {
    const double step = 6.0 / 320.0;
    double zx = column * step - 3.0;
    double zy = row * step - 1.875;
    int n = 0;
    for (;;) {
        const double x = zx;
        const double y = zy;
        zx = x * x - y * y + 0.2;
        zy = x * 2 * y + 0.6;
        ++n;
        if (n > kJuliaIterationLimit || zx * zx + zy * zy > kEscapeRadiusSquared) {
            break;
        }
    }
    return static_cast<std::uint8_t>(n + kJuliaColourOffset);
}

void ComputeJulia(platform::Pc& pc, Segment& buffer) {
    FreeBlock(pc, buffer);
    buffer = AllocBlock(pc, kFrameBufferBytes).segment;
    if (buffer == 0) {
        pc.dos.terminate(0);
    }
    std::uint8_t* pixels = BlockBytes(pc, buffer);
    machine::Processor& processor = pc.machine.processor;
    const machine::Cycles pixel = processor.cycles(cost::kJuliaPixel);
    const machine::Cycles iteration = processor.cycles(cost::kJuliaIteration);
    for (int i = 0; i < kScreenHeight; ++i) {
        for (int j = 0; j < kScreenWidth; ++j) {
            const std::uint8_t colour = JuliaColour(i, j);
            pixels[i * kScreenWidth + j] = colour;
            processor.charge(pixel + (colour - kJuliaColourOffset) * iteration);
        }
    }
}

JuliaWork CountJuliaWork() {
    JuliaWork work;
    for (int i = 0; i < kScreenHeight; ++i) {
        for (int j = 0; j < kScreenWidth; ++j) {
            ++work.pixels;
            work.iterations += static_cast<std::uint64_t>(JuliaColour(i, j) - kJuliaColourOffset);
        }
    }
    return work;
}

machine::Cycles JuliaWork::cycles(const machine::Processor& processor) const {
    return pixels * processor.cycles(cost::kJuliaPixel) + iterations * processor.cycles(cost::kJuliaIteration);
}

// |nearest(cos(k * 3pi/2 / 51) * A)|: a fall of 199 rows over frames 0..16,
// then a bounce of 30 rows over frames 17..51.
std::uint8_t DropInShift(int k) {
    const long double amplitude = k <= 16 ? 199.0L : 30.0L;
    const long double angle = k * kThreeHalvesPi / 51.0L;
    return static_cast<std::uint8_t>(std::fabs(std::nearbyint(std::cos(angle) * amplitude)));
}

std::array<std::uint8_t, kDropInFrames> DropInShifts() {
    std::array<std::uint8_t, kDropInFrames> shifts{};
    for (int k = 0; k < kDropInFrames; ++k) {
        shifts[static_cast<std::size_t>(k)] = DropInShift(k);
    }
    return shifts;
}

void DropIn(platform::Pc& pc, Segment source, Segment workBuffer) {
    const std::array<std::uint8_t, kDropInFrames> shifts = DropInShifts();
    cost::Charge(pc, cost::kDropInShift, kDropInFrames);
    const std::uint8_t* from = BlockBytes(pc, source);
    std::uint8_t* to = BlockBytes(pc, workBuffer);
    constexpr cost::Mix kMoveAndFill =
        2 * cost::kBlockCall + cost::Mix{{cost::Op::RepMovsStart, 1}, {cost::Op::RepStosStart, 1}};
    for (const std::uint8_t shift : shifts) {
        const auto offset = static_cast<std::uint16_t>(shift * kScreenWidth);
        std::memmove(to, from + offset, kFrameBufferBytes - offset);
        std::memset(to + (kFrameBufferBytes - offset), 0, offset);
        cost::Charge(pc, kMoveAndFill);
        cost::Charge(pc, cost::kWordCopy, static_cast<std::uint32_t>((kFrameBufferBytes - offset) / 2));
        cost::Charge(pc, cost::kWordFill, offset / 2);
        ShowFrame(pc, workBuffer);
    }
}

}  // namespace gfx
