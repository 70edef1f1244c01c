// One virtual PC with its operating system: what a program runs on.
#pragma once

#include <functional>
#include <span>

#include "machine/ems_manager.h"
#include "machine/machine.h"
#include "machine/xms.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace platform {

struct PcConfig {
    DosConfig dos;
    std::span<const std::uint8_t> font8x8;
    machine::EmsConfig ems;  // expanded memory: present, kilobytes
    machine::XmsConfig xms;  // extended memory: present, kilobytes
    const machine::ProcessorModel* processor = &machine::DefaultProcessor();
};

class Pc {
public:
    Pc(Terminal& terminal, PcConfig config)
        : bios(machine, config.font8x8),
          dos(machine, terminal, std::move(config.dos)),
          console(machine, bios, terminal),
          ems(machine.memory, config.ems),
          xms(machine.memory, config.xms) {
        machine.processor.select(*config.processor);
    }
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    machine::Machine machine;
    Bios bios;
    Dos dos;
    Console console;
    machine::Ems ems;  // the manager behind interrupt 67h
    machine::Xms xms;  // the driver found through interrupt 2Fh
};

// Runs `program` as a DOS program: its end through the exit chain, by
// returning or by ending itself, gives the exit code.
int RunProgram(Pc& pc, const std::function<void()>& program);

}  // namespace platform
