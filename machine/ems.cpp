#include "machine/ems.h"

#include <algorithm>
#include <cstring>

namespace machine {

Ems::Ems(Memory& memory, EmsConfig config) : memory_(memory), config_(config) {
    totalPages_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(config_.kilobytes / 16, 0x7FFF));
    reset();
}

void Ems::reset() {
    handles_.assign(kMaxHandles + 1, Handle{});
    mapping_.fill(Mapping{});
}

std::uint16_t Ems::freePages() const {
    std::uint32_t used = 0;
    for (const Handle& h : handles_) {
        used += static_cast<std::uint32_t>(h.bytes.size() / kPageBytes);
    }
    return static_cast<std::uint16_t>(totalPages_ - used);
}

bool Ems::validHandle(std::uint16_t handle) const {
    return handle >= 1 && handle <= kMaxHandles && handles_[handle].open;
}

int Ems::pagesOf(std::uint16_t handle) const {
    return validHandle(handle) ? static_cast<int>(handles_[handle].bytes.size() / kPageBytes) : -1;
}

Ems::Result Ems::pageFrame() const {
    if (!config_.present) {
        return unavailable();
    }
    return {kOk, kFrameSegment};
}

Ems::Result Ems::allocate(std::uint16_t pages) {
    if (!config_.present) {
        return unavailable();
    }
    if (pages > totalPages_) {
        return {kNotEnoughPagesTotal, 0};
    }
    if (pages > freePages()) {
        return {kNotEnoughPagesFree, 0};
    }
    for (std::uint16_t h = 1; h <= kMaxHandles; ++h) {
        if (!handles_[h].open) {
            handles_[h].open = true;
            handles_[h].bytes.assign(static_cast<std::size_t>(pages) * kPageBytes, 0);
            handles_[h].contextSaved = false;
            return {kOk, h};
        }
    }
    return {kNoHandles, 0};
}

// The frame quarter's bytes belong to the page mapped there; keep them.
void Ems::unmapQuarter(int physical) {
    const Mapping m = mapping_[static_cast<std::size_t>(physical)];
    if (m.handle >= 0 && validHandle(static_cast<std::uint16_t>(m.handle))) {
        std::vector<std::uint8_t>& bytes = handles_[static_cast<std::size_t>(m.handle)].bytes;
        const std::size_t at = static_cast<std::size_t>(m.logical) * kPageBytes;
        if (at + kPageBytes <= bytes.size()) {
            std::memcpy(bytes.data() + at, frame(physical), kPageBytes);
        }
    }
    mapping_[static_cast<std::size_t>(physical)] = Mapping{};
}

void Ems::showQuarter(int physical, Mapping m) {
    const std::vector<std::uint8_t>& bytes = handles_[static_cast<std::size_t>(m.handle)].bytes;
    std::memcpy(frame(physical), bytes.data() + static_cast<std::size_t>(m.logical) * kPageBytes, kPageBytes);
    mapping_[static_cast<std::size_t>(physical)] = m;
}

// Mapping what is already mapped keeps the frame as it is, so a mixer that
// maps the same pages on every block costs nothing.
void Ems::setMapping(int physical, Mapping m) {
    if (mapping_[static_cast<std::size_t>(physical)] == m) {
        return;
    }
    unmapQuarter(physical);
    if (m.handle < 0) {
        return;
    }
    for (int other = 0; other < kPhysicalPages; ++other) {
        if (mapping_[static_cast<std::size_t>(other)] == m) {
            unmapQuarter(other);
        }
    }
    showQuarter(physical, m);
}

Ems::Result Ems::map(std::uint16_t handle, std::uint16_t logical, std::uint8_t physical) {
    if (!config_.present) {
        return unavailable();
    }
    if (!validHandle(handle)) {
        return {kBadHandle, 0};
    }
    if (physical >= kPhysicalPages) {
        return {kPhysicalPageOutOfRange, 0};
    }
    if (logical == kUnmapPage) {
        setMapping(physical, Mapping{});
        return {kOk, 0};
    }
    if (logical >= pagesOf(handle)) {
        return {kLogicalPageOutOfRange, 0};
    }
    setMapping(physical, Mapping{handle, logical});
    return {kOk, 0};
}

Ems::Result Ems::free(std::uint16_t handle) {
    if (!config_.present) {
        return unavailable();
    }
    if (!validHandle(handle)) {
        return {kBadHandle, 0};
    }
    for (int p = 0; p < kPhysicalPages; ++p) {
        if (mapping_[static_cast<std::size_t>(p)].handle == handle) {
            mapping_[static_cast<std::size_t>(p)] = Mapping{};
        }
    }
    handles_[handle] = Handle{};
    return {kOk, 0};
}

Ems::Result Ems::saveMap(std::uint16_t handle) {
    if (!config_.present) {
        return unavailable();
    }
    if (!validHandle(handle)) {
        return {kBadHandle, 0};
    }
    Handle& h = handles_[handle];
    if (h.contextSaved) {
        return {kContextAlreadySaved, 0};
    }
    h.saved = mapping_;
    h.contextSaved = true;
    return {kOk, 0};
}

Ems::Result Ems::restoreMap(std::uint16_t handle) {
    if (!config_.present) {
        return unavailable();
    }
    if (!validHandle(handle)) {
        return {kBadHandle, 0};
    }
    Handle& h = handles_[handle];
    if (!h.contextSaved) {
        return {kNoSavedContext, 0};
    }
    h.contextSaved = false;
    for (int p = 0; p < kPhysicalPages; ++p) {
        Mapping m = h.saved[static_cast<std::size_t>(p)];
        // A page given up since the save cannot come back.
        if (m.handle >= 0 && m.logical >= pagesOf(static_cast<std::uint16_t>(m.handle))) {
            m = Mapping{};
        }
        setMapping(p, m);
    }
    return {kOk, 0};
}

Ems::Result Ems::reallocate(std::uint16_t handle, std::uint16_t pages) {
    if (!config_.present) {
        return unavailable();
    }
    if (!validHandle(handle)) {
        return {kBadHandle, 0};
    }
    Handle& h = handles_[handle];
    const std::uint16_t held = static_cast<std::uint16_t>(h.bytes.size() / kPageBytes);
    if (pages > held) {
        if (pages > totalPages_) {
            return {kNotEnoughPagesTotal, held};
        }
        if (pages - held > freePages()) {
            return {kNotEnoughPagesFree, held};
        }
    }
    for (int p = 0; p < kPhysicalPages; ++p) {
        const Mapping m = mapping_[static_cast<std::size_t>(p)];
        if (m.handle == handle && m.logical >= pages) {
            mapping_[static_cast<std::size_t>(p)] = Mapping{};
        }
    }
    h.bytes.resize(static_cast<std::size_t>(pages) * kPageBytes, 0);
    return {kOk, pages};
}

}  // namespace machine
