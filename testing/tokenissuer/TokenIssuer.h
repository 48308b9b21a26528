// A test issuer of transfer tokens: heads and master tokens (with digest or
// path-list chunks) built with the same letters, kind tags, salt and ciphers
// as the token library, so the tests can check every path through it.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavela {
namespace Testing {

struct TokenSpec {
    std::string user;
    uint32_t userValue = 0;  // 24 bits
    int action = 0;
    uint32_t expiry = 0;  // seconds since 1970
    std::string sourceRoot;
    uint32_t flags = 0;
    // Beyond the essentials, with defaults that suit most tests.
    bool accessKey = false;  // the access-key family (kinds 5 and 6)
    bool secondTag = false;  // the family's second kind tag (adds SHA-256)
    uint32_t createdSec = 1700000000;
    uint32_t createdUsec = 123456;
    std::string extra;
    int version = 0;  // 0: 4 when flags are set, else 1 (heads) or 3 (masters)
};

class TokenIssuer {
public:
    explicit TokenIssuer(std::string keyText);
    ~TokenIssuer();
    TokenIssuer(const TokenIssuer&) = delete;
    TokenIssuer& operator=(const TokenIssuer&) = delete;

    // Makes a 1024-bit RSA key for tokens with the public-key flag; its
    // public half as PEM text.
    std::string makeRsaKey();

    // A head token.
    std::string head(const TokenSpec& spec);
    // A master token with one chunk per entry: a digest of the paths, or with
    // the path-list flag the paths themselves (compressed when compress).
    std::string master(const TokenSpec& spec, const std::vector<std::vector<std::string>>& chunkPaths,
                       bool compress = true);

    // The encrypted head in Base64, as heads and masters carry it.
    std::string headText(const TokenSpec& spec);
    // The front-coded path list of the paths, ended by an empty entry.
    static std::string frontCode(const std::vector<std::string>& paths);
    // Base64url without padding.
    static std::string b64(const std::string& bytes);
    // The derived 32-byte key area for a text.
    static std::string deriveKey(const std::string& text);
    static std::string reversed(const std::string& header);

private:
    std::string chunkKey(const TokenSpec& spec) const;
    std::string symEncrypt(const std::string& key16, uint32_t flags, std::string plain) const;
    std::string rsaBlocks(const std::string& plain) const;
    std::string chunk(const TokenSpec& spec, const std::vector<std::string>& paths, bool compress) const;

    std::string m_key;
    EVP_PKEY* m_rsa = nullptr;
};

}  // namespace Testing
}  // namespace Tavela
