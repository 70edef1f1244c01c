// Virtual time of the machine, in nanoseconds, with scheduled device events.
//
// Time moves only when something costs time (a port access, an explicit wait).
// Events due on the way fire in time order, each seeing now() equal to its own
// due time, so a device can render up to that instant before it raises a line.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace machine {

using Nanoseconds = std::uint64_t;

class Clock {
public:
    using EventFn = void (*)(void* context);
    using EventId = int;
    static constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();

    Nanoseconds now() const { return now_; }

    // Moves time on by `delta`, firing every event that falls due on the way.
    void advance(Nanoseconds delta) {
        const Nanoseconds target = now_ + delta;
        if (target >= nextDue_) {
            fireUntil(target);
        }
        if (target > now_) {
            now_ = target;
        }
    }
    void advanceTo(Nanoseconds when) {
        if (when > now_) {
            advance(when - now_);
        }
    }

    EventId addEvent(EventFn fn, void* context);
    void schedule(EventId id, Nanoseconds when);
    void cancel(EventId id);
    bool scheduled(EventId id) const { return events_[static_cast<std::size_t>(id)].due != kNever; }
    // The earliest due time of any scheduled event; kNever when none is.
    Nanoseconds nextDue() const { return nextDue_; }
    Nanoseconds dueTime(EventId id) const { return events_[static_cast<std::size_t>(id)].due; }

    void reset();

private:
    struct Event {
        EventFn fn = nullptr;
        void* context = nullptr;
        Nanoseconds due = kNever;
    };
    void fireUntil(Nanoseconds target);
    void recomputeNextDue();

    Nanoseconds now_ = 0;
    Nanoseconds nextDue_ = kNever;
    std::vector<Event> events_;
};

}  // namespace machine
