// The virtual PC: clock, port bus, processor interrupt state, memory and the
// devices on the bus. Nothing here knows about the program it runs.
#pragma once

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/pic.h"
#include "machine/port_bus.h"
#include "machine/sound_output.h"
#include "machine/vga.h"

namespace machine {

class Machine {
public:
    Machine() : bus(clock), pic(bus, cpu), keyboard(bus, pic), vga(clock, bus, memory) {}
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Time passing with nothing to do but wait (a delay loop, an idle poll).
    void wait(Nanoseconds delta) { clock.advance(delta); }

    Clock clock;
    Memory memory;
    PortBus bus;
    Cpu cpu;
    Pic pic;
    Keyboard keyboard;
    Vga vga;
    // The host's audio path, or nullptr: sound cards render into it.
    SoundOutput* soundOutput = nullptr;
};

}  // namespace machine
