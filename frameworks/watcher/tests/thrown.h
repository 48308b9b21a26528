// Runs a callable and returns what it throws, or a code -1 exception when it
// throws nothing, so a test can compare the code and the text.
#pragma once

#include <functional>

#include "Exception.h"

inline Tavela::Exception Thrown(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Tavela::Exception& e) {
        return e;
    }
    return Tavela::Exception(-1, "", "", 0, "nothing thrown");
}
