// The frame of the shell type tests: every test leaves no task-allocated
// block behind.
#pragma once

#include <gtest/gtest.h>

#include "com_runtime.h"

class TaskMemTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(0, tvcom::CoTaskMemOutstanding()) << "task-allocated blocks left"; }
};
