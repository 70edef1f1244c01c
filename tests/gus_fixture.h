// A virtual PC with an UltraSound plugged in and a player pointed at it, a
// reader that turns recorded port operations back into the card's register
// writes, and a whole player run on a module file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gus/gus_access.h"
#include "machine/machine.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/selection.h"
#include "player_state/player.h"
#include "replay/sequencer.h"
#include "tests/player_fixture.h"
#include "tests/test_pc.h"

namespace gus_fixture {

struct Recorder : machine::SoundOutput {
    std::vector<std::int16_t> samples;  // interleaved left, right
    std::uint32_t rate = 0;
    void play(const std::int16_t* s, std::size_t frames, int channels, std::uint32_t r) override {
        samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(channels));
        rate = r;
    }
};

struct CardSetup {
    std::uint16_t cardPort = 0x240;  // 0: no card at all
    std::uint8_t irq = 11;
    std::vector<std::string> environment;
    std::string directory = ".";
};

inline CardSetup WithCard(std::uint16_t cardPort, std::uint8_t irq = 11, std::vector<std::string> environment = {},
                          std::string directory = ".") {
    CardSetup s;
    s.cardPort = cardPort;
    s.irq = irq;
    s.environment = std::move(environment);
    s.directory = std::move(directory);
    return s;
}

// The player as InitDevice leaves it for kind 1, unless `configure` is off.
struct GusRig {
    explicit GusRig(const CardSetup& setup = {}, bool configure = true)
        : pc(MakeSetup(setup)), m(pc.pc->machine), player(*pc.pc) {
        m.soundOutput = &out;
        if (setup.cardPort != 0) {
            card = &m.installUltraSound({setup.cardPort, setup.irq});
        }
        if (configure) {
            player.config.deviceKind = 1;
            player.config.outputMode = 1;
            player.config.port = setup.cardPort;
            player.config.irq = setup.irq;
            gus::FindUltraSound(player);
            gus::AttachGusMemory(player);
        }
    }
    static player_fixture::PcSetup MakeSetup(const CardSetup& s) {
        player_fixture::PcSetup p;
        p.environment = s.environment;
        p.directory = s.directory;
        return p;
    }

    void startRecording() {
        log.clear();
        m.bus.record(&log);
    }
    void stopRecording() { m.bus.record(nullptr); }

    Recorder out;
    player_fixture::FixturePc pc;
    machine::Machine& m;
    player::Player player;
    machine::Gus* card = nullptr;
    std::vector<machine::PortOp> log;
};

struct RegisterWrite {
    int voice;
    std::uint8_t reg;
    std::uint16_t value;
    bool operator==(const RegisterWrite&) const = default;
};

// Register writes through the data ports of the card at `base`, with the
// voice selected at the time.
inline std::vector<RegisterWrite> RegisterWrites(const std::vector<machine::PortOp>& log, std::uint16_t base) {
    using Kind = machine::PortOp::Kind;
    std::vector<RegisterWrite> out;
    int voice = 0;
    std::uint8_t reg = 0;
    for (const machine::PortOp& op : log) {
        if (op.kind == Kind::Write8 && op.port == base + 0x102) {
            voice = op.value;
        } else if (op.kind == Kind::Write8 && op.port == base + 0x103) {
            reg = static_cast<std::uint8_t>(op.value);
        } else if ((op.kind == Kind::Write8 && op.port == base + 0x105) ||
                   (op.kind == Kind::Write16 && op.port == base + 0x104)) {
            out.push_back({voice, reg, op.value});
        }
    }
    return out;
}

inline std::vector<RegisterWrite> WritesOfVoice(const std::vector<RegisterWrite>& writes, int voice) {
    std::vector<RegisterWrite> out;
    for (const RegisterWrite& w : writes) {
        if (w.voice == voice) {
            out.push_back(w);
        }
    }
    return out;
}

// The port operations of the card's registers only (not the delay reads),
// with the values read left out.
inline std::vector<machine::PortOp> CardOps(const std::vector<machine::PortOp>& log, std::uint16_t base) {
    std::vector<machine::PortOp> out;
    for (const machine::PortOp& op : log) {
        if (op.port >= base && op.port < base + 0x110 && op.port != base + 0x100) {
            machine::PortOp kept = op;
            if (op.kind == machine::PortOp::Kind::Read8 || op.kind == machine::PortOp::Kind::Read16) {
                kept.value = 0;
            }
            out.push_back(kept);
        }
    }
    return out;
}

constexpr machine::PortOp W8(std::uint16_t port, std::uint16_t value) {
    return {machine::PortOp::Kind::Write8, port, value, 0};
}
constexpr machine::PortOp W16(std::uint16_t port, std::uint16_t value) {
    return {machine::PortOp::Kind::Write16, port, value, 0};
}
// A read's value is not compared by the tests: the card decides it.
constexpr machine::PortOp R8(std::uint16_t port) { return {machine::PortOp::Kind::Read8, port, 0, 0}; }

// A whole UltraSound player run as the show drives it: the environment
// names the card, the module sits in a temporary directory, and the player
// goes through device selection, InitPlayer and the load.
struct SongRig {
    SongRig(const player_fixture::FixtureModule& module, std::uint8_t irq) {
        dir.write("song.mod", module.bytes());
        const std::string env = "ULTRASND=240,1,1," + std::to_string(irq) + ",5";
        rig = std::make_unique<GusRig>(WithCard(0x240, irq, {env}, dir.path().string()), false);
        player::Player& p = rig->player;
        player::InitDevice(p, player::SelectDevice(p, 0));
        player::InitPlayer(p);
        player::LoadModule(p, "song.mod");
    }
    player::Player& player() { return rig->player; }
    machine::Machine& m() { return rig->m; }

    testing_pc::TempDir dir;
    std::unique_ptr<GusRig> rig;
};

}  // namespace gus_fixture
