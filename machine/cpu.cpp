#include "machine/cpu.h"

#include "machine/pic.h"

namespace machine {

void Cpu::sti() {
    interruptFlag_ = true;
    if (pic_ != nullptr) {
        pic_->deliverPending();
    }
}

void Cpu::runInterrupt(std::uint8_t number) {
    const bool was = interruptFlag_;
    interruptFlag_ = false;
    ++depth_;
    const InterruptHandler h = vectors_[number];
    if (h.fn != nullptr) {
        h.fn(h.context);
    }
    --depth_;
    interruptFlag_ = was;  // iret
}

void Cpu::reset() {
    interruptFlag_ = true;
    depth_ = 0;
    vectors_.fill(InterruptHandler{});
}

}  // namespace machine
