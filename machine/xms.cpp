#include "machine/xms.h"

#include <algorithm>
#include <cstring>

namespace machine {

Xms::Xms(Memory& memory, XmsConfig config) : memory_(memory), config_(config) { reset(); }

void Xms::reset() {
    blocks_.clear();
    blocks_.resize(kMaxHandles + 1);
}

std::uint32_t Xms::usedKilobytes() const {
    std::uint32_t used = 0;
    for (const Block& b : blocks_) {
        used += static_cast<std::uint32_t>(b.bytes.size() / 1024);
    }
    return used;
}

bool Xms::validHandle(std::uint16_t handle) const {
    return handle >= 1 && handle <= kMaxHandles && blocks_[handle].open;
}

std::span<const std::uint8_t> Xms::blockOf(std::uint16_t handle) const {
    if (!validHandle(handle)) {
        return {};
    }
    const ZeroedArray<std::uint8_t>& bytes = blocks_[handle].bytes;
    return {bytes.data(), bytes.size()};
}

// Blocks never fragment the array here, so the largest block is all that
// is free.
Xms::Result Xms::queryFree() const {
    if (!config_.present) {
        return fail(kNotImplemented);
    }
    const std::uint32_t freeKb = std::min<std::uint32_t>(config_.kilobytes - usedKilobytes(), 0xFFFF);
    return {static_cast<std::uint16_t>(freeKb), 0, static_cast<std::uint16_t>(freeKb)};
}

Xms::Result Xms::allocate(std::uint16_t kilobytes) {
    if (!config_.present) {
        return fail(kNotImplemented);
    }
    if (kilobytes > config_.kilobytes - usedKilobytes()) {
        return fail(kNoMemory);
    }
    for (std::uint16_t h = 1; h <= kMaxHandles; ++h) {
        if (!blocks_[h].open) {
            blocks_[h].open = true;
            blocks_[h].bytes = ZeroedArray<std::uint8_t>(static_cast<std::size_t>(kilobytes) * 1024);
            return {1, 0, h};
        }
    }
    return fail(kNoHandles);
}

Xms::Result Xms::free(std::uint16_t handle) {
    if (!config_.present) {
        return fail(kNotImplemented);
    }
    if (!validHandle(handle)) {
        return fail(kBadHandle);
    }
    blocks_[handle] = Block{};
    return {1, 0, 0};
}

// Handle 0 is conventional memory, its offset a segment:offset pair.
Xms::End Xms::locate(std::uint16_t handle, std::uint32_t offset, std::uint32_t length, bool source) {
    if (handle == 0) {
        const std::uint32_t linear =
            Linear(static_cast<std::uint16_t>(offset >> 16), static_cast<std::uint16_t>(offset));
        if (linear + static_cast<std::uint64_t>(length) > Memory::kSize) {
            return {nullptr, source ? kBadSourceOffset : kBadDestinationOffset};
        }
        return {memory_.at(linear), 0};
    }
    if (!validHandle(handle)) {
        return {nullptr, source ? kBadSourceHandle : kBadDestinationHandle};
    }
    ZeroedArray<std::uint8_t>& bytes = blocks_[handle].bytes;
    if (offset + static_cast<std::uint64_t>(length) > bytes.size()) {
        return {nullptr, source ? kBadSourceOffset : kBadDestinationOffset};
    }
    return {bytes.data() + offset, 0};
}

Xms::Result Xms::move(std::uint32_t recordAddress) {
    if (!config_.present) {
        return fail(kNotImplemented);
    }
    if (recordAddress + kMoveRecordBytes > Memory::kSize) {
        return fail(kBadLength);
    }
    const std::uint32_t length = memory_.read32(recordAddress);
    const std::uint16_t sourceHandle = memory_.read16(recordAddress + 4);
    const std::uint32_t sourceOffset = memory_.read32(recordAddress + 6);
    const std::uint16_t destinationHandle = memory_.read16(recordAddress + 10);
    const std::uint32_t destinationOffset = memory_.read32(recordAddress + 12);
    if ((length & 1) != 0) {
        return fail(kBadLength);
    }
    const End from = locate(sourceHandle, sourceOffset, length, true);
    if (from.bytes == nullptr) {
        return fail(from.error);
    }
    const End to = locate(destinationHandle, destinationOffset, length, false);
    if (to.bytes == nullptr) {
        return fail(to.error);
    }
    std::memmove(to.bytes, from.bytes, length);
    return {1, 0, 0};
}

}  // namespace machine
