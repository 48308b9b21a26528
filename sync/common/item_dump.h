// Writes an event item through its Dump inside a stream expression:
// out << Dumped{item}.
#pragma once

#include <ostream>

#include "event_item.h"

struct Dumped {
    const Event_item& item;
};

inline std::ostream& operator<<(std::ostream& out, const Dumped& dumped) {
    dumped.item.Dump(out);
    return out;
}
