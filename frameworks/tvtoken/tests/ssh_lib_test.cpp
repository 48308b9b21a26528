#include <gtest/gtest.h>

#include "tv_ssh.h"
#include "tvplatform/tv_tls_lock.h"

namespace {

// Restores the real start even when an assertion ends the test early.
struct FaultGuard {
    ~FaultGuard() { tv_ssh_set_init_fault(TV_OK); }
};

TEST(SshLibrary, StartsAndEndsAndEndsOnlyTheLockingItInstalled) {
    ASSERT_EQ(tv_ssh_init(), TV_OK);
    EXPECT_NE(tv_tls_slots_get_locking(), nullptr);
    EXPECT_EQ(tv_ssh_fini(), TV_OK);
    EXPECT_EQ(tv_tls_slots_get_locking(), nullptr);

    // Locking started by someone else stays in place across the SSH start and end.
    ASSERT_EQ(tv_openssl_locking_init(), TV_OK);
    ASSERT_EQ(tv_ssh_init(), TV_OK);
    EXPECT_EQ(tv_ssh_fini(), TV_OK);
    EXPECT_NE(tv_tls_slots_get_locking(), nullptr);
    EXPECT_EQ(tv_openssl_locking_fini(), TV_OK);
}

TEST(SshLibrary, FaultSeamFailsLaterStartsUntilCleared) {
    FaultGuard guard;
    tv_ssh_set_init_fault(TV_EINVAL);
    EXPECT_EQ(tv_ssh_init(), TV_EINVAL);
    EXPECT_EQ(tv_tls_slots_get_locking(), nullptr);
    tv_ssh_set_init_fault(TV_OK);
    ASSERT_EQ(tv_ssh_init(), TV_OK);
    EXPECT_EQ(tv_ssh_fini(), TV_OK);
}

}  // namespace
