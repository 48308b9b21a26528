// The elements the cool-off timeline parks: the element interface a stage
// implements to say when its element may leave, and postponed work, which
// leaves as soon as its delay has run out. The algorithm's element for a
// local file is in sync_cool_off_item.h; the timeline is in cool_off.h.
//
// Thread rule: an element belongs to one owner at a time (the queue or
// timeline that holds it, or the thread that took it off).
#pragma once

#include <cstdint>

#include "event_item.h"
#include "sync_types.h"

// An element that can wait in the timeline.
class Cool_off_item : public Event_item {
public:
    explicit Cool_off_item(int64_t delay_seconds, int32_t place_ = EVI_COOLOFF)
        : Event_item(place_), delay(delay_seconds) {}

    // Whether the element may leave the timeline.
    virtual bool Is_cooled_off() = 0;
    virtual int64_t Get_delay() const { return delay; }
    // Called once the element is on the due queue; does nothing here.
    virtual void On_due() {}

    int64_t delay;  // seconds
};

// Postponed work: released as soon as its delay has run out. Destroying it
// destroys the item it still carries.
class Postpone_item : public Cool_off_item {
public:
    Postpone_item(Event_item* carried, int64_t delay_seconds)
        : Cool_off_item(delay_seconds, EVI_POSTPONE), item_(carried) {}
    ~Postpone_item() override { delete item_; }

    bool Is_cooled_off() override { return true; }
    // Hands the carried item to the caller and forgets it.
    Event_item* Take_item() {
        Event_item* item = item_;
        item_ = nullptr;
        return item;
    }

private:
    Event_item* item_;
};
