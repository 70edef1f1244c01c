// The I/O port space: 65536 byte ports, handlers registered per port.
//
// Every access costs virtual time (an ISA read about 1 us, a write 0.75 us),
// charged before the device sees it. A 16-bit access goes to the device's
// word handler when it has one, otherwise to two byte accesses (low port
// first). An optional recorder keeps every operation for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/clock.h"
#include "machine/zeroed_array.h"

namespace machine {

struct PortHandler {
    void* context = nullptr;
    std::uint8_t (*read8)(void* context, std::uint16_t port) = nullptr;
    void (*write8)(void* context, std::uint16_t port, std::uint8_t value) = nullptr;
    std::uint16_t (*read16)(void* context, std::uint16_t port) = nullptr;
    void (*write16)(void* context, std::uint16_t port, std::uint16_t value) = nullptr;
    // For a status port that programs poll, optional: the earliest instant
    // from `now` on at which a read would give (value & mask) == want,
    // reckoned from the device's timing alone (no event or access in between).
    // `now` itself when it cannot tell.
    Nanoseconds (*matchesFrom)(void* context, std::uint16_t port, std::uint8_t mask, std::uint8_t want,
                               Nanoseconds now) = nullptr;
};

struct PortOp {
    enum class Kind : std::uint8_t { Read8, Write8, Read16, Write16 };
    Kind kind;
    std::uint16_t port;
    std::uint16_t value;
    Nanoseconds time;
    bool operator==(const PortOp& o) const { return kind == o.kind && port == o.port && value == o.value; }
};

class PortBus {
public:
    static constexpr Nanoseconds kReadCost = 1000;
    static constexpr Nanoseconds kWriteCost = 750;

    explicit PortBus(Clock& clock) : clock_(clock), handlers_(65536) {}

    // The handler must outlive its registration.
    void attach(std::uint16_t port, const PortHandler* handler) { handlers_[port] = handler; }
    void attachRange(std::uint16_t first, std::uint16_t count, const PortHandler* handler);
    void detach(std::uint16_t port) { handlers_[port] = nullptr; }

    // Inline, so that each place the program touches a port calls its
    // handler from a branch of its own.
    std::uint8_t read8(std::uint16_t port) {
        clock_.advance(kReadCost);
        const std::uint8_t value = rawRead8(port);
        note(PortOp::Kind::Read8, port, value);
        return value;
    }
    void write8(std::uint16_t port, std::uint8_t value) {
        clock_.advance(kWriteCost);
        note(PortOp::Kind::Write8, port, value);
        rawWrite8(port, value);
    }
    std::uint16_t read16(std::uint16_t port);
    void write16(std::uint16_t port, std::uint16_t value);

    // Reads `port` until (value & mask) == want, as a program's polling loop
    // does, and returns the value that ended it. Time, events and the value
    // come out exactly as from one read after another; the reads that can
    // change nothing (the device says its value stays, no event falls due
    // in them) are counted in one step instead of being made. With a
    // recorder attached every read is made and recorded.
    std::uint8_t pollUntil(std::uint16_t port, std::uint8_t mask, std::uint8_t want);
    // Off: every read of a poll is made (to compare against, in tests).
    void setPollSkipping(bool on) { pollSkipping_ = on; }

    // Recording of every access, for tests; nullptr stops it.
    void record(std::vector<PortOp>* log) { log_ = log; }

private:
    std::uint8_t rawRead8(std::uint16_t port) const {
        const PortHandler* h = handlers_[port];
        if (h == nullptr || h->read8 == nullptr) {
            return 0xFF;  // nothing drives the bus
        }
        return h->read8(h->context, port);
    }
    void rawWrite8(std::uint16_t port, std::uint8_t value) const {
        const PortHandler* h = handlers_[port];
        if (h != nullptr && h->write8 != nullptr) {
            h->write8(h->context, port, value);
        }
    }
    void note(PortOp::Kind kind, std::uint16_t port, std::uint16_t value) {
        if (log_ != nullptr) [[unlikely]] {
            noteSlow(kind, port, value);
        }
    }
    void noteSlow(PortOp::Kind kind, std::uint16_t port, std::uint16_t value);
    void skipIdleReads(const PortHandler& handler, std::uint16_t port, std::uint8_t mask, std::uint8_t want);

    Clock& clock_;
    // Zero bytes are null pointers: an empty table costs nothing to set up.
    ZeroedArray<const PortHandler*> handlers_;
    std::vector<PortOp>* log_ = nullptr;
    bool pollSkipping_ = true;
};

}  // namespace machine
