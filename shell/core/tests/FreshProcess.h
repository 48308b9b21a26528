// For a case about what the extension does once per process (the module's
// configuration, the file manager's first fetch): its body runs in a fresh
// copy of the test program, started anew rather than forked, whatever ran
// before it in this process. The copy's failures are shown and fail the case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define IN_FRESH_PROCESS(...)                                     \
    do {                                                          \
        ::testing::GTEST_FLAG(death_test_style) = "threadsafe";   \
        const auto freshBody = [&] { __VA_ARGS__; };              \
        EXPECT_EXIT(                                              \
            {                                                     \
                freshBody();                                      \
                std::exit(::testing::Test::HasFailure() ? 1 : 0); \
            },                                                    \
            ::testing::ExitedWithCode(0), "");                    \
    } while (false)
