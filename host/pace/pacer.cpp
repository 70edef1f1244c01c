#include "host/pace/pacer.h"

namespace host {

std::chrono::nanoseconds Pacer::delay(machine::Nanoseconds virtualNow, std::chrono::nanoseconds wallNow) {
    const std::chrono::nanoseconds virtualTime(static_cast<std::chrono::nanoseconds::rep>(virtualNow));
    if (!offset_) {
        offset_ = wallNow - virtualTime;
    }
    const std::chrono::nanoseconds due = virtualTime + *offset_;
    if (due >= wallNow) {
        return due - wallNow;
    }
    if (wallNow - due > kMaxLag) {
        offset_ = wallNow - virtualTime;
    }
    return std::chrono::nanoseconds::zero();
}

}  // namespace host
