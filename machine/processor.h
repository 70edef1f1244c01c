// The processor's speed: what the program's own work costs in virtual time.
//
// Port accesses cost what the bus costs (port_bus.h). Computation costs
// clocks of the processor the PC carries: the program states its work as a
// mix of instruction forms (how many register moves, multiplies, taken
// branches, string-move elements ...), the processor model prices each form
// in clocks from the manufacturer's published timings for 16-bit real-mode
// code, and the clocks at the model's frequency become time on the clock.
//
// Time charged moves the clock exactly as a port access or a wait does
// (Clock::advance): the retrace, the timer and the sound card's events fall
// due inside the work at their own instants, and their handlers run there.
// Nanoseconds are whole; the fraction left over from each charge is kept, so
// a thousand charges of one cycle last as long as one of a thousand.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "machine/clock.h"

namespace machine {

using Cycles = std::uint64_t;

// Instruction forms of 16-bit code, by what they cost rather than by name.
enum class Op : std::uint8_t {
    Mov,          // MOV reg,reg or reg,imm
    Load,         // MOV reg,mem
    Store,        // MOV mem,reg or mem,imm
    Alu,          // ADD ADC SUB SBB AND OR XOR CMP TEST INC DEC NEG on registers or immediates
    AluLoad,      // the same with a memory source (CMP mem,imm too)
    AluStore,     // the same with a memory destination: read, modify, write
    Shift,        // SHL SHR SAR reg,1
    RotateCarry,  // RCL RCR reg,1
    Mul,          // MUL or IMUL of a 16-bit register with full-width operands
    Div,          // DIV of DX:AX by a 16-bit register
    Xchg,         // XCHG reg,reg
    LoadPointer,  // LES or LDS reg,mem
    Branch,       // a taken conditional jump, or JMP
    NoBranch,     // a conditional jump not taken
    CallNear,
    RetNear,
    CallFar,
    RetFar,
    Push,
    Pop,
    Lods,            // LODSB
    RepMovsStart,    // the set-up of a REP MOVSB or MOVSW
    RepMovsElement,  // each byte or word it moves
    RepStosStart,    // the set-up of a REP STOSB or STOSW
    RepStosElement,  // each byte or word it stores
    kCount
};
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::kCount);

// How many instructions of each form a piece of work executes.
struct Mix {
    std::array<std::uint32_t, kOpCount> count{};

    constexpr Mix() = default;
    constexpr Mix(std::initializer_list<std::pair<Op, std::uint32_t>> forms) {
        for (const auto& [op, n] : forms) {
            count[static_cast<std::size_t>(op)] += n;
        }
    }
    constexpr std::uint32_t operator[](Op op) const { return count[static_cast<std::size_t>(op)]; }
    constexpr Mix& operator+=(const Mix& other) {
        for (std::size_t i = 0; i < kOpCount; ++i) {
            count[i] += other.count[i];
        }
        return *this;
    }
    friend constexpr Mix operator+(Mix a, const Mix& b) { return a += b; }
    friend constexpr Mix operator*(std::uint32_t times, Mix m) {
        for (std::uint32_t& c : m.count) {
            c *= times;
        }
        return m;
    }
    constexpr bool operator==(const Mix&) const = default;
};

// Clocks of each instruction form on one processor family.
using Timings = std::array<std::uint16_t, kOpCount>;

struct ProcessorModel {
    std::string_view name;         // as the host's --cpu takes it
    std::string_view description;  // for --help
    std::uint32_t kilohertz;
    const Timings* timings;
    bool operator==(const ProcessorModel& o) const { return name == o.name; }
};

// From a 386 at 33 MHz to a Pentium at 100 MHz, slowest first.
std::span<const ProcessorModel> Processors();
// A 486DX2 at 66 MHz, the usual demo machine of 1996.
const ProcessorModel& DefaultProcessor();
// nullptr when no model has that name.
const ProcessorModel* FindProcessor(std::string_view name);

class Processor {
public:
    explicit Processor(Clock& clock) : clock_(clock) {}
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void select(const ProcessorModel& model) {
        model_ = &model;
        remainder_ = 0;
    }
    const ProcessorModel& model() const { return *model_; }

    Cycles cycles(const Mix& mix) const {
        const Timings& t = *model_->timings;
        Cycles total = 0;
        for (std::size_t i = 0; i < kOpCount; ++i) {
            total += Cycles{mix.count[i]} * t[i];
        }
        return total;
    }
    // How long `cycles` last at the model's frequency, rounded down.
    Nanoseconds duration(Cycles cycles) const { return cycles * 1000000 / model_->kilohertz; }

    // The processor works for `cycles` clocks: virtual time moves on by as much.
    void charge(Cycles cycles) {
        const Cycles scaled = cycles * 1000000 + remainder_;
        remainder_ = scaled % model_->kilohertz;
        charged_ += cycles;
        clock_.advance(scaled / model_->kilohertz);
    }
    void charge(const Mix& mix, std::uint32_t times = 1) { charge(cycles(mix) * times); }

    // Every cycle charged since the last reset.
    Cycles charged() const { return charged_; }

    void reset() {
        remainder_ = 0;
        charged_ = 0;
    }

private:
    Clock& clock_;
    const ProcessorModel* model_ = &DefaultProcessor();
    Cycles remainder_ = 0;  // what the charges left over: nanoseconds times kilohertz, below kilohertz
    Cycles charged_ = 0;
};

}  // namespace machine
