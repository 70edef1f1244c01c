// What the program sees of the processor: the interrupt flag and the
// 256-entry interrupt vector table. Hardware interrupts run their vector's
// handler at once, in zero virtual time, with the flag cleared as on entry
// to a real handler, and the flag restored on return.
#pragma once

#include <array>
#include <cstdint>

namespace machine {

class Pic;

struct InterruptHandler {
    void (*fn)(void* context) = nullptr;
    void* context = nullptr;
    bool operator==(const InterruptHandler&) const = default;
    explicit operator bool() const { return fn != nullptr; }
};

class Cpu {
public:
    bool interruptsEnabled() const { return interruptFlag_; }
    void cli() { interruptFlag_ = false; }
    void sti();
    // pushf/cli ... popf, for code that may be entered with interrupts off.
    bool saveFlagsAndDisable() {
        const bool was = interruptFlag_;
        interruptFlag_ = false;
        return was;
    }
    void restoreFlags(bool enabled) {
        if (enabled) {
            sti();
        } else {
            cli();
        }
    }

    InterruptHandler vector(std::uint8_t number) const { return vectors_[number]; }
    void setVector(std::uint8_t number, InterruptHandler handler) { vectors_[number] = handler; }

    // Entry of a hardware interrupt through `number`, as the controller delivers it.
    void runInterrupt(std::uint8_t number);
    int interruptDepth() const { return depth_; }

    void connect(Pic* pic) { pic_ = pic; }
    void reset();

private:
    bool interruptFlag_ = true;
    int depth_ = 0;
    std::array<InterruptHandler, 256> vectors_{};
    Pic* pic_ = nullptr;
};

}  // namespace machine
