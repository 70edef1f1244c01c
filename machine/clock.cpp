#include "machine/clock.h"

namespace machine {

Clock::EventId Clock::addEvent(EventFn fn, void* context) {
    events_.push_back(Event{fn, context, kNever});
    return static_cast<EventId>(events_.size() - 1);
}

void Clock::schedule(EventId id, Nanoseconds when) {
    events_[static_cast<std::size_t>(id)].due = when;
    if (when < nextDue_) {
        nextDue_ = when;
    }
}

void Clock::cancel(EventId id) {
    events_[static_cast<std::size_t>(id)].due = kNever;
    recomputeNextDue();
}

void Clock::reset() {
    now_ = 0;
    for (Event& e : events_) {
        e.due = kNever;
    }
    nextDue_ = kNever;
}

void Clock::recomputeNextDue() {
    Nanoseconds next = kNever;
    for (const Event& e : events_) {
        if (e.due < next) {
            next = e.due;
        }
    }
    nextDue_ = next;
}

// An event handler may do port I/O of its own (an interrupt handler it starts),
// which advances time re-entrantly; now_ therefore never moves backwards here.
void Clock::fireUntil(Nanoseconds target) {
    while (nextDue_ <= target) {
        std::size_t earliest = 0;
        Nanoseconds due = kNever;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (events_[i].due < due) {
                due = events_[i].due;
                earliest = i;
            }
        }
        if (due > target) {
            nextDue_ = due;
            break;
        }
        const Event fired = events_[earliest];
        events_[earliest].due = kNever;
        if (due > now_) {
            now_ = due;
        }
        recomputeNextDue();
        fired.fn(fired.context);
    }
}

}  // namespace machine
