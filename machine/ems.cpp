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
    frameExtents_.fill(kPageBytes);
    memory_.watchWrites(Linear(kFrameSegment, 0), kPhysicalPages, kPageBytes);
}

void Ems::resize(Handle& h, std::uint16_t pages) {
    h.bytes.resize(static_cast<std::size_t>(pages) * kPageBytes, 0);
    h.extents.resize(pages, 0);
}

namespace {

// The bytes up to and including the last non-zero one.
std::uint32_t ExtentOf(const std::uint8_t* bytes, std::uint32_t size) {
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + size - 8, 8);
        if (word != 0) {
            break;
        }
        size -= 8;
    }
    while (size > 0 && bytes[size - 1] == 0) {
        --size;
    }
    return size;
}

}  // namespace

void Ems::settleQuarter(int physical) {
    const std::uint32_t bit = 1u << physical;
    if ((memory_.writtenChunks() & bit) != 0) {
        frameExtents_[static_cast<std::size_t>(physical)] = ExtentOf(frame(physical), kPageBytes);
        memory_.forgetWrites(bit);
    }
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
            handles_[h] = Handle{};
            handles_[h].open = true;
            resize(handles_[h], pages);
            return {kOk, h};
        }
    }
    return {kNoHandles, 0};
}

// The frame quarter's bytes belong to the page mapped there; keep them.
void Ems::unmapQuarter(int physical) {
    const std::size_t q = static_cast<std::size_t>(physical);
    const bool written = (memory_.writtenChunks() & (1u << physical)) != 0;
    settleQuarter(physical);
    const Mapping m = mapping_[q];
    if (written && m.handle >= 0 && validHandle(static_cast<std::uint16_t>(m.handle))) {
        Handle& h = handles_[static_cast<std::size_t>(m.handle)];
        if (m.logical < h.extents.size()) {
            std::uint8_t* page = h.bytes.data() + static_cast<std::size_t>(m.logical) * kPageBytes;
            std::uint16_t& extent = h.extents[m.logical];
            const std::uint32_t shown = frameExtents_[q];
            std::memcpy(page, frame(physical), shown);
            if (extent > shown) {
                std::memset(page + shown, 0, extent - shown);
            }
            extent = static_cast<std::uint16_t>(shown);
        }
    }
    mapping_[q] = Mapping{};
}

void Ems::showQuarter(int physical, Mapping m) {
    const std::size_t q = static_cast<std::size_t>(physical);
    const Handle& h = handles_[static_cast<std::size_t>(m.handle)];
    const std::uint32_t extent = h.extents[m.logical];
    std::uint8_t* quarter = frame(physical);
    std::memcpy(quarter, h.bytes.data() + static_cast<std::size_t>(m.logical) * kPageBytes, extent);
    if (frameExtents_[q] > extent) {
        std::memset(quarter + extent, 0, frameExtents_[q] - extent);
    }
    frameExtents_[q] = extent;
    mapping_[q] = m;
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
    resize(h, pages);
    return {kOk, pages};
}

}  // namespace machine
