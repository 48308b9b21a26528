// The C++ face of the log-text redaction: it answers what the plain-C helper
// answers (whose own table is in the runtime's tests) and masks credential
// headers by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tvmgmt/MaskSecrets.h"
#include "tvplatform/tv_mask.h"

namespace {

std::string cMask(const std::string& in, size_t cap) {
    size_t len = 0;
    char* out = tv_mask_secrets(in.data(), in.size(), cap, &len);
    std::string s(out, len);
    free(out);
    return s;
}

TEST(MaskSecrets, AgreesWithThePlainHelper) {
    const std::string long_body = R"({"password":"p","data":")" + std::string(100, 'x') + "\"}";
    const struct {
        std::string in;
        size_t cap;
    } cases[] = {
        {R"({"a":{"b":[{"access_token":"t","x":"y"}]}})", 0},
        {"user=u&password=p%20q&keep=1", 0},
        {"GET https://bob:s3cret@host:443/p?x=1", 0},
        {"plain text", 0},
        {long_body, 20},
    };
    for (const auto& c : cases) EXPECT_EQ(Tavela::Foundation::maskSecrets(c.in, c.cap), cMask(c.in, c.cap)) << c.in;
    EXPECT_NE(Tavela::Foundation::maskSecrets(long_body, 20).find("...("), std::string::npos);
}

TEST(MaskSecrets, HeaderValuesAndNames) {
    using Tavela::Foundation::isSecretName;
    using Tavela::Foundation::maskHeaderValue;
    EXPECT_EQ(maskHeaderValue("authorization", "Bearer x"), "***");
    EXPECT_EQ(maskHeaderValue("X-TAVELA-ACCESSKEY", "k"), "***");
    EXPECT_EQ(maskHeaderValue("Content-Type", "application/json"), "application/json");
    EXPECT_TRUE(isSecretName("host_password"));
    EXPECT_FALSE(isSecretName("bypass"));
}

}  // namespace
