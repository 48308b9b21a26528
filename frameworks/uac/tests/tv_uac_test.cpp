// The configuration library's start and end: counted, and never released
// below zero.
#include <gtest/gtest.h>

#include "tv_uac.h"

TEST(UacLibrary, CountedInitializeAndRelease) {
    int base = tv_uac_init_count();
    ASSERT_EQ(tv_uac_initialize(), TV_OK);
    ASSERT_EQ(tv_uac_initialize(), TV_OK);
    EXPECT_EQ(tv_uac_init_count(), base + 2);
    tv_uac_mgr();
    tv_uac_mgr();
    EXPECT_EQ(tv_uac_init_count(), base);
    for (int i = 0; i <= base; ++i) tv_uac_mgr();
    EXPECT_EQ(tv_uac_init_count(), 0);
}
