#include "machine/port_bus.h"

#include <algorithm>

namespace machine {

void PortBus::attachRange(std::uint16_t first, std::uint16_t count, const PortHandler* handler) {
    for (std::uint32_t i = 0; i < count; ++i) {
        handlers_[static_cast<std::uint16_t>(first + i)] = handler;
    }
}

std::uint8_t PortBus::pollUntil(std::uint16_t port, std::uint8_t mask, std::uint8_t want) {
    const PortHandler* h = handlers_[port];
    const bool skip = pollSkipping_ && log_ == nullptr && h != nullptr && h->matchesFrom != nullptr;
    for (;;) {
        if (skip) {
            skipIdleReads(*h, port, mask, want);
        }
        const std::uint8_t value = read8(port);
        if ((value & mask) == want) {
            return value;
        }
    }
}

// Read i of the poll ends at now + i * kReadCost. Every read before the first
// one that reaches the device's match or an event's due time gives a value
// that does not match and fires nothing: those are the ones skipped.
void PortBus::skipIdleReads(const PortHandler& handler, std::uint16_t port, std::uint8_t mask, std::uint8_t want) {
    const Nanoseconds now = clock_.now();
    const Nanoseconds until = std::min(handler.matchesFrom(handler.context, port, mask, want, now), clock_.nextDue());
    if (until == Clock::kNever || until <= now) {
        return;
    }
    const Nanoseconds firstReaching = (until - now + kReadCost - 1) / kReadCost;
    if (firstReaching > 1) {
        clock_.advance((firstReaching - 1) * kReadCost);
    }
}

void PortBus::noteSlow(PortOp::Kind kind, std::uint16_t port, std::uint16_t value) {
    log_->push_back(PortOp{kind, port, value, clock_.now()});
}

std::uint16_t PortBus::read16(std::uint16_t port) {
    clock_.advance(kReadCost);
    const PortHandler* h = handlers_[port];
    std::uint16_t value;
    if (h != nullptr && h->read16 != nullptr) {
        value = h->read16(h->context, port);
    } else {
        const std::uint16_t low = rawRead8(port);
        value = static_cast<std::uint16_t>(low | (rawRead8(static_cast<std::uint16_t>(port + 1)) << 8));
    }
    note(PortOp::Kind::Read16, port, value);
    return value;
}

void PortBus::write16(std::uint16_t port, std::uint16_t value) {
    clock_.advance(kWriteCost);
    note(PortOp::Kind::Write16, port, value);
    const PortHandler* h = handlers_[port];
    if (h != nullptr && h->write16 != nullptr) {
        h->write16(h->context, port, value);
        return;
    }
    rawWrite8(port, static_cast<std::uint8_t>(value & 0xFF));
    rawWrite8(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace machine
