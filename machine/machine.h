// The virtual PC: clock, processor speed, port bus, processor interrupt
// state, memory and the devices on the bus. Nothing here knows about the program it runs.
#pragma once

#include <memory>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/gus_card.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/port_bus.h"
#include "machine/processor.h"
#include "machine/sb_dsp.h"
#include "machine/sound_output.h"
#include "machine/vga.h"

namespace machine {

class Machine {
public:
    Machine()
        : processor(clock),
          bus(clock),
          pic(bus, cpu),
          pit(clock, bus, pic),
          keyboard(bus, pic),
          vga(clock, bus, memory),
          dma(bus, memory) {}
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Time passing with nothing to do but wait (a delay loop, an idle poll).
    void wait(Nanoseconds delta) { clock.advance(delta); }

    // Plugs an UltraSound into the bus at the config's port and IRQ line
    // (replacing any earlier one); it renders into soundOutput.
    Gus& installUltraSound(GusConfig config) {
        gus.reset();
        gus = std::make_unique<Gus>(clock, bus, pic, soundOutput, config);
        return *gus;
    }

    // Plugs a Sound Blaster into the bus at the config's port, IRQ line and
    // DMA channels (replacing any earlier one); it renders into soundOutput.
    SbDsp& installSoundBlaster(const SbConfig& config) {
        soundBlaster.reset();
        soundBlaster = std::make_unique<SbDsp>(config, clock, bus, pic, dma, soundOutput);
        return *soundBlaster;
    }

    Clock clock;
    // What the program's own computation costs in time.
    Processor processor;
    Memory memory;
    PortBus bus;
    Cpu cpu;
    Pic pic;
    Pit pit;
    Keyboard keyboard;
    Vga vga;
    Dma dma;
    // The host's audio path, or nullptr: sound cards render into it.
    SoundOutput* soundOutput = nullptr;
    // The UltraSound, when one is installed.
    std::unique_ptr<Gus> gus;
    // The Sound Blaster, when one is installed.
    std::unique_ptr<SbDsp> soundBlaster;
};

}  // namespace machine
