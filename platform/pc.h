// One virtual PC with its operating system: what a program runs on.
#pragma once

#include <functional>
#include <span>

#include "machine/machine.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace platform {

struct PcConfig {
    DosConfig dos;
    std::span<const std::uint8_t> font8x8;
};

class Pc {
public:
    Pc(Terminal& terminal, PcConfig config)
        : bios(machine, config.font8x8), dos(machine, terminal, std::move(config.dos)), console(machine, bios, terminal) {}
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    machine::Machine machine;
    Bios bios;
    Dos dos;
    Console console;
};

// Runs `program` as a DOS program: its end through the exit chain, by
// returning or by ending itself, gives the exit code.
int RunProgram(Pc& pc, const std::function<void()>& program);

}  // namespace platform
