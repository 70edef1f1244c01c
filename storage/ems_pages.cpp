#include "storage/ems_pages.h"

namespace storage {

namespace {
std::uint16_t Keep(EmsState& ems, machine::Ems::Result r) {
    ems.emsStatus = r.status;
    return r.value;
}
}  // namespace

std::uint16_t EmsAllocate(EmsState& ems, std::uint16_t pages) { return Keep(ems, ems.manager.allocate(pages)); }

std::uint16_t EmsReallocate(EmsState& ems, std::uint16_t handle, std::uint16_t pages) {
    return Keep(ems, ems.manager.reallocate(handle, pages));
}

void EmsMapPage(EmsState& ems, std::uint16_t handle, std::uint16_t logical, std::uint8_t physical) {
    Keep(ems, ems.manager.map(handle, logical, physical));
}

std::uint16_t EmsPageFrame(EmsState& ems) { return Keep(ems, ems.manager.pageFrame()); }

void EmsFree(EmsState& ems, std::uint16_t handle) { Keep(ems, ems.manager.free(handle)); }

void EmsSaveMap(EmsState& ems, std::uint16_t handle) { Keep(ems, ems.manager.saveMap(handle)); }

void EmsRestoreMap(EmsState& ems, std::uint16_t handle) { Keep(ems, ems.manager.restoreMap(handle)); }

}  // namespace storage
