// Encryption-at-rest passphrase look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tvplatform/tv_ear.h"

// Runs tv_ear_password_get over a table of settings and paths and checks return code, error text,
// out pointer and buffer together. Each row gets fresh buffers, so nothing carries over from one
// row to the next.
TEST(EarPassword, ResultsAndLimits) {
    // One length on each side of the limit: 255 characters come back whole with TV_OK, while 300
    // come back as their first 255, terminated and still handed out, with TV_EBUFFER.
    std::string long_pass(300, 'p'), exact(255, 'q');
    struct {
        int required;
        const char* configured;
        const char* path;
        tv_err_t rc;
        const char* error;
        size_t copied;  // -1: no passphrase handed out
    } cases[] = {
        {0, nullptr, "/docroot/f", TV_ENOENT, "", (size_t)-1},
        {0, "", "/docroot/f", TV_ENOENT, "", (size_t)-1},
        {0, "secret", nullptr, TV_ENOENT, "", (size_t)-1},
        {1, "", "/docroot/f", TV_EINVAL, "Empty password", (size_t)-1},
        {1, nullptr, "/docroot/f", TV_EINVAL, "Empty password", (size_t)-1},
        {1, "secret", "/docroot/f", TV_OK, "", 6},
        {0, "secret", "/docroot/f", TV_OK, "", 6},
        {0, long_pass.c_str(), "/docroot/f", TV_EBUFFER, "Password is too long", 255},
        {0, exact.c_str(), "/docroot/f", TV_OK, "", 255},
    };
    for (auto& c : cases) {
        tv_ear_settings s = {c.required, c.configured};
        char buf[TV_EAR_PASSWORD_SIZE], err[TV_EAR_ERROR_SIZE] = "";
        memset(buf, 'X', sizeof buf);
        // Starting from a non-null value proves that a call without a passphrase sets the pointer
        // to null itself.
        const char* out = "untouched";
        EXPECT_EQ(c.rc, tv_ear_password_get(&s, c.path, &out, buf, err));
        EXPECT_STREQ(c.error, err);
        if (c.copied == (size_t)-1) {
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ('X', buf[0]);  // nothing else written
        } else {
            // Stops the test on a wrong pointer before strlen reads through it.
            ASSERT_EQ(buf, out);
            EXPECT_EQ(c.copied, strlen(out));
            EXPECT_EQ(0, strncmp(c.configured, out, c.copied));
        }
    }
    const char* out;
    char buf[TV_EAR_PASSWORD_SIZE];
    EXPECT_EQ(TV_EINVAL, tv_ear_password_get(nullptr, "/p", &out, buf, nullptr));
}
