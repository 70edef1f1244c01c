#include "machine/ems_manager.h"

#include <algorithm>
#include <cstring>

namespace machine {

Ems::Ems(Memory& memory, EmsConfig config) : memory_(memory), config_(config) {
    totalPages_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(config_.kilobytes / 16, 0x7FFF));
    reset();
}

Ems::~Ems() { memory_.detachWindow(); }

void Ems::reset() {
    handles_.clear();
    handles_.resize(kMaxHandles + 1);
    mapping_.fill(Mapping{});
    shown_.fill(Shown{});
    frameExtents_.fill(kPageBytes);
    memory_.attachWindow(Linear(kFrameSegment, 0), kPhysicalPages, kPageBytes, this);
}

// Pages given up are cleared as far as they hold anything, so that a page
// taken again starts as zero bytes.
void Ems::resize(Handle& h, std::uint16_t pages) {
    for (std::uint16_t p = pages; p < h.pages; ++p) {
        std::memset(h.bytes.data() + static_cast<std::size_t>(p) * kPageBytes, 0, h.extents[p]);
    }
    h.extents.resize(pages, 0);
    h.pages = pages;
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
        used += h.pages;
    }
    return static_cast<std::uint16_t>(totalPages_ - used);
}

bool Ems::validHandle(std::uint16_t handle) const {
    return handle >= 1 && handle <= kMaxHandles && handles_[handle].open;
}

int Ems::pagesOf(std::uint16_t handle) const {
    return validHandle(handle) ? static_cast<int>(handles_[handle].pages) : -1;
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
            handles_[h] = Handle{};
            handles_[h].open = true;
            handles_[h].bytes =
                ZeroedArray<std::uint8_t>(static_cast<std::size_t>(totalPages_) * kPageBytes + kReadSlack);
            resize(handles_[h], pages);
            return {kOk, h};
        }
    }
    return {kNoHandles, 0};
}

// The frame quarter's bytes belong to the page mapped there; keep them. A
// written quarter was filled whole before it was written (memory.h).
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
    forgetQuarter(physical);
}

void Ems::forgetQuarter(int physical) {
    const std::size_t q = static_cast<std::size_t>(physical);
    mapping_[q] = Mapping{};
    shown_[q] = Shown{};
    memory_.markFilled(1u << physical);
}

void Ems::showQuarter(int physical, Mapping m) {
    const std::size_t q = static_cast<std::size_t>(physical);
    mapping_[q] = m;
    shown_[q] = Shown{};
    memory_.markUnfilled(1u << physical);
}

void Ems::fill(std::uint32_t first, std::uint32_t end) {
    for (int q = 0; q < kPhysicalPages; ++q) {
        const std::uint32_t base = static_cast<std::uint32_t>(q) * kPageBytes;
        const std::uint32_t from = std::max(first, base);
        const std::uint32_t to = std::min(end, base + kPageBytes);
        if (from < to) {
            fillQuarter(q, from - base, to - base);
        }
    }
}

const std::uint8_t* Ems::direct(std::uint32_t first, std::uint32_t end) const {
    const int low = static_cast<int>(first / kPageBytes);
    const int high = static_cast<int>((end - 1) / kPageBytes);
    const Mapping m = mapping_[static_cast<std::size_t>(low)];
    if (m.handle < 0 || (memory_.writtenChunks() & (((2u << high) - 1) & ~((1u << low) - 1))) != 0) {
        return nullptr;
    }
    for (int q = low + 1; q <= high; ++q) {
        const Mapping next = mapping_[static_cast<std::size_t>(q)];
        if (next.handle != m.handle || next.logical != m.logical + (q - low)) {
            return nullptr;
        }
    }
    // The pages hold what the quarters would show: below each page's extent
    // its bytes, past it zero bytes, as in the handle's storage.
    const Handle& h = handles_[static_cast<std::size_t>(m.handle)];
    return h.bytes.data() + static_cast<std::size_t>(m.logical) * kPageBytes +
           (first - static_cast<std::uint32_t>(low) * kPageBytes);
}

// Widens what the quarter shows of its page to take in [first, end).
void Ems::fillQuarter(int physical, std::uint32_t first, std::uint32_t end) {
    const std::size_t q = static_cast<std::size_t>(physical);
    if (mapping_[q].handle < 0) {
        return;
    }
    Shown& shown = shown_[q];
    if (shown.first == shown.end) {
        copyIn(physical, first, end);
        shown = Shown{first, end};
    } else {
        if (first < shown.first) {
            copyIn(physical, first, shown.first);
            shown.first = first;
        }
        if (end > shown.end) {
            copyIn(physical, shown.end, end);
            shown.end = end;
        }
    }
    if (shown.first == 0 && shown.end == kPageBytes) {
        memory_.markFilled(1u << physical);
    }
}

// Page bytes [first, end) into the quarter: those below the page's extent
// copied, the rest cleared as far as the quarter held anything.
void Ems::copyIn(int physical, std::uint32_t first, std::uint32_t end) {
    const std::size_t q = static_cast<std::size_t>(physical);
    const Mapping m = mapping_[q];
    const Handle& h = handles_[static_cast<std::size_t>(m.handle)];
    const std::uint32_t extent = h.extents[m.logical];
    std::uint8_t* quarter = frame(physical);
    const std::uint32_t copied = std::min(end, extent);
    if (first < copied) {
        std::memcpy(quarter + first, h.bytes.data() + static_cast<std::size_t>(m.logical) * kPageBytes + first,
                    copied - first);
    }
    const std::uint32_t held = frameExtents_[q];
    const std::uint32_t clearFrom = std::max(first, copied);
    if (clearFrom < std::min(end, held)) {
        std::memset(quarter + clearFrom, 0, std::min(end, held) - clearFrom);
    }
    // Past `end` the quarter keeps what it held; below `first` too.
    frameExtents_[q] = held > end ? held : std::max(std::min(held, first), copied);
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
    // A page mapped where it already is: a mixer asks for its sample's pages
    // on every run. A mapping held is one of an open handle's pages.
    if (physical < kPhysicalPages && mapping_[physical].handle == handle && mapping_[physical].logical == logical &&
        config_.present) {
        return {kOk, 0};
    }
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
            forgetQuarter(p);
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
    const std::uint16_t held = h.pages;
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
            forgetQuarter(p);
        }
    }
    resize(h, pages);
    return {kOk, pages};
}

}  // namespace machine
