// The thin layer over the expanded-memory manager that the loader and the
// software mixer use. Every call leaves the manager's status in emsStatus.
#pragma once

#include <cstdint>

#include "machine/ems_manager.h"

namespace storage {

struct EmsState {
    explicit EmsState(machine::Ems& emsManager) : manager(emsManager) {}
    machine::Ems& manager;
    std::uint8_t emsStatus = 0;
    std::uint16_t emsHandle = 0;
    std::uint16_t emsFrameSegment = 0;
};

std::uint16_t EmsAllocate(EmsState& ems, std::uint16_t pages);                          // the handle
std::uint16_t EmsReallocate(EmsState& ems, std::uint16_t handle, std::uint16_t pages);  // pages held
void EmsMapPage(EmsState& ems, std::uint16_t handle, std::uint16_t logical, std::uint8_t physical);
std::uint16_t EmsPageFrame(EmsState& ems);  // the frame segment
void EmsFree(EmsState& ems, std::uint16_t handle);
void EmsSaveMap(EmsState& ems, std::uint16_t handle);
void EmsRestoreMap(EmsState& ems, std::uint16_t handle);

}  // namespace storage
