// Precompiled for test programs, after the headers of their class.
#pragma once

#include <gtest/gtest.h>
