#include "machine/processor.h"

#include <algorithm>
#include <iterator>

namespace machine {

namespace {

// Clocks per form for real-mode code, operands in the cache and no wait
// states, from the manufacturers' tables (docs/cpu.md gives the sources). A
// transfer of control on the 386 costs 7 + m, m the parts of the next
// instruction: m = 2 here. Multiplies take the upper end of the early-out
// range, since the program multiplies full-width words. The Pentium runs one
// pipe: pairing is left out, and so are mispredicted branches.
struct Row {
    Op op;
    std::uint16_t i386, i486, pentium;
};
// clang-format off
constexpr Row kRows[] = {
    {Op::Mov,             2,  1,  1},
    {Op::Load,            4,  1,  1},
    {Op::Store,           2,  1,  1},
    {Op::Alu,             2,  1,  1},
    {Op::AluLoad,         6,  2,  2},
    {Op::AluStore,        7,  3,  3},
    {Op::Shift,           3,  3,  1},
    {Op::RotateCarry,     9,  3,  1},
    {Op::Mul,            22, 26, 11},
    {Op::Div,            22, 24, 25},
    {Op::Xchg,            3,  3,  3},
    {Op::LoadPointer,     7,  6,  4},
    {Op::Branch,          9,  3,  1},
    {Op::NoBranch,        3,  1,  1},
    {Op::CallNear,        9,  3,  1},
    {Op::RetNear,        12,  5,  2},
    {Op::CallFar,        19, 18,  4},
    {Op::RetFar,         20, 13,  4},
    {Op::Push,            2,  1,  1},
    {Op::Pop,             4,  4,  1},
    {Op::Lods,            5,  5,  2},
    {Op::RepMovsStart,    7, 12, 13},
    {Op::RepMovsElement,  4,  3,  1},
    {Op::RepStosStart,    5,  7,  9},
    {Op::RepStosElement,  5,  4,  1},
};
// clang-format on
static_assert(std::size(kRows) == kOpCount);

constexpr Timings Family(std::uint16_t Row::*family) {
    Timings t{};
    for (const Row& r : kRows) {
        t[static_cast<std::size_t>(r.op)] = r.*family;
    }
    return t;
}
constexpr Timings k386 = Family(&Row::i386);
constexpr Timings k486 = Family(&Row::i486);
constexpr Timings kPentium = Family(&Row::pentium);

constexpr ProcessorModel kModels[] = {
    {"386dx33", "386DX, 33 MHz", 33333, &k386},
    {"386dx40", "386DX, 40 MHz", 40000, &k386},
    {"486sx25", "486SX, 25 MHz", 25000, &k486},
    {"486dx33", "486DX, 33 MHz", 33333, &k486},
    {"486dx2-66", "486DX2, 66 MHz (default)", 66667, &k486},
    {"486dx4-100", "486DX4, 100 MHz", 100000, &k486},
    {"pentium75", "Pentium, 75 MHz", 75000, &kPentium},
    {"pentium100", "Pentium, 100 MHz", 100000, &kPentium},
};
constexpr std::size_t kDefault = 4;

}  // namespace

std::span<const ProcessorModel> Processors() { return kModels; }

const ProcessorModel& DefaultProcessor() { return kModels[kDefault]; }

const ProcessorModel* FindProcessor(std::string_view name) {
    const auto it =
        std::find_if(std::begin(kModels), std::end(kModels), [&](const ProcessorModel& m) { return m.name == name; });
    return it == std::end(kModels) ? nullptr : &*it;
}

}  // namespace machine
