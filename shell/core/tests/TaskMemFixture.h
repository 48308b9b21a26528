// The frame every extension test stands on: each test leaves no block of the
// task allocator behind (id lists, names and texts handed out to a caller
// that must free them).
#pragma once

#include <gtest/gtest.h>

#include "com_runtime.h"

namespace shelltest {

class TaskMemFixture : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(0, tvcom::CoTaskMemOutstanding()) << "task-allocated blocks left"; }
};

}  // namespace shelltest
