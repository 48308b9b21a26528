// Runs a callable and hands back the exception of the expected type that it
// throws, so a test can compare its code and text; a callable that throws
// nothing fails the test.
#pragma once

#include <gtest/gtest.h>

#include "AppError.h"

template <class E, class Fn>
E CatchError(Fn fn, E none) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return none;
}

template <class Fn>
Tavela::Foundation::AppError CatchAppError(Fn fn) {
    return CatchError(fn, Tavela::Foundation::AppError(-1, ""));
}
