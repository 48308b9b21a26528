#include "TokenIssuer.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "authtoken_format.h"
#include "tvplatform/tv_path.h"

namespace Tavela {
namespace Testing {

namespace {

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}
std::string be16(unsigned v) { return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

void padTo(std::string& s, size_t block) {
    if (s.size() % block) s.append(block - s.size() % block, '\0');
}

const char* letters(bool master, bool accessKey) {
    if (master) return accessKey ? AUTHTOKEN_LETTERS_AK_MASTER : AUTHTOKEN_LETTERS_MASTER;
    return accessKey ? AUTHTOKEN_LETTERS_AK_HEAD : AUTHTOKEN_LETTERS_HEAD;
}

}  // namespace

TokenIssuer::TokenIssuer(std::string keyText) : m_key(std::move(keyText)) {}
TokenIssuer::~TokenIssuer() { EVP_PKEY_free(m_rsa); }

std::string TokenIssuer::reversed(const std::string& header) { return std::string(header.rbegin(), header.rend()); }

std::string TokenIssuer::b64(const std::string& bytes) {
    static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = at(i) << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
    } else if (rest == 2) {
        uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
    }
    return out;
}

std::string TokenIssuer::deriveKey(const std::string& text) {
    unsigned char salt[AUTHTOKEN_SALT_LEN] = AUTHTOKEN_SALT_STORED;
    for (auto& b : salt) b &= 0x7F;
    std::string key(32, '\0');
    PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()), salt, sizeof salt, AUTHTOKEN_KDF_ITERATIONS,
                      EVP_sha1(), AUTHTOKEN_DERIVED_LEN, reinterpret_cast<unsigned char*>(&key[0]));
    return key;
}

std::string TokenIssuer::makeRsaKey() {
    EVP_PKEY_free(m_rsa);
    m_rsa = EVP_RSA_gen(1024);
    if (!m_rsa) throw std::runtime_error("RSA key generation failed");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, m_rsa);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

std::string TokenIssuer::symEncrypt(const std::string& key16, uint32_t flags, std::string plain) const {
    padTo(plain, AUTHTOKEN_CIPHER_BLOCK);
    std::string out(plain.size() + AUTHTOKEN_CIPHER_BLOCK, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, authtoken_cipher(flags, 16), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[n]), &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Each 112-byte block signed raw with the private key (PKCS #1 padding), so
// that the public key recovers it.
std::string TokenIssuer::rsaBlocks(const std::string& plain) const {
    if (!m_rsa) throw std::runtime_error("no RSA key: call makeRsaKey first");
    std::string out;
    for (size_t at = 0; at < plain.size(); at += AUTHTOKEN_RSA_PLAIN) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_rsa, nullptr);
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        unsigned char sig[512];
        size_t n = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(plain.data() + at), AUTHTOKEN_RSA_PLAIN);
        EVP_PKEY_CTX_free(ctx);
        out.append(reinterpret_cast<char*>(sig), n);
    }
    return out;
}

std::string TokenIssuer::headText(const TokenSpec& spec) {
    uint32_t tag = spec.accessKey ? (spec.secondTag ? AUTHTOKEN_TAG_AK_2 : AUTHTOKEN_TAG_AK_1)
                                  : (spec.secondTag ? AUTHTOKEN_TAG_PLAIN_2 : AUTHTOKEN_TAG_PLAIN_1);
    std::string plain = be32(tag) + be32(spec.createdSec) + be32(spec.createdUsec) +
                        be32((static_cast<uint32_t>(spec.action) << 24) | (spec.userValue & 0xFFFFFF)) +
                        be32(spec.expiry) + spec.user + std::string(1, '\0') + spec.sourceRoot + std::string(1, '\0') +
                        spec.extra;
    std::string key16 = deriveKey(m_key).substr(0, AUTHTOKEN_DERIVED_LEN);
    if (!(spec.flags & 2u)) return b64(symEncrypt(key16, spec.flags, plain));
    padTo(plain, AUTHTOKEN_RSA_PLAIN);
    std::string first = plain.substr(0, AUTHTOKEN_RSA_PLAIN);
    std::string rest = plain.substr(AUTHTOKEN_RSA_PLAIN);
    if (!rest.empty()) rest = symEncrypt(key16, spec.flags, rest);
    return b64(rsaBlocks(first + rest));
}

static int versionOf(const TokenSpec& spec, bool master) {
    if (spec.version) return spec.version;
    return spec.flags ? 4 : (master ? 3 : 1);
}

std::string TokenIssuer::head(const TokenSpec& spec) {
    std::string header = std::string(letters(false, spec.accessKey)) + std::to_string(versionOf(spec, false)) + "_";
    std::string flags = versionOf(spec, false) == 4 ? b64(be32(spec.flags)) : "";
    return header + flags + headText(spec) + reversed(header);
}

std::string TokenIssuer::chunkKey(const TokenSpec& spec) const {
    unsigned long long created = static_cast<unsigned long long>(spec.createdSec) * 1000000ull + spec.createdUsec;
    return deriveKey(std::to_string(created) + ((spec.flags & 2u) ? std::string("P") : m_key));
}

std::string TokenIssuer::frontCode(const std::vector<std::string>& paths) {
    std::string out, prev;
    for (const auto& p : paths) {
        size_t n = 0;
        while (n < prev.size() && n < p.size() && prev[n] == p[n]) ++n;
        for (size_t v = n; v > 0; v /= 223) out += static_cast<char>(v % 223 + 32);
        out += '\x1A';
        out += p.substr(n);
        out += '\0';
        prev = p;
    }
    out += '\0';
    return out;
}

std::string TokenIssuer::chunk(const TokenSpec& spec, const std::vector<std::string>& paths, bool compress) const {
    std::string key = chunkKey(spec);
    std::string key16 = key.substr(0, AUTHTOKEN_DERIVED_LEN);
    bool pk = (spec.flags & 2u) != 0;
    auto seal = [&](std::string plain) {
        if (!pk) return symEncrypt(key16, spec.flags, plain);
        padTo(plain, AUTHTOKEN_RSA_PLAIN);
        for (size_t i = 0; i < 32 && i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ key[i]);
        std::string first = plain.substr(0, AUTHTOKEN_RSA_PLAIN);
        std::string rest = plain.substr(AUTHTOKEN_RSA_PLAIN);
        if (!rest.empty()) rest = symEncrypt(key16, spec.flags, rest);
        return rsaBlocks(first + rest);
    };
    if (spec.flags & 4u) {
        std::string list = frontCode(paths);
        bool packed = false;
        if (compress) {
            uLongf n = compressBound(list.size());
            std::string z(n, '\0');
            compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(list.data()), list.size(),
                      Z_BEST_COMPRESSION);
            z.resize(n);
            list = z;
            packed = true;
        }
        std::string data = seal(list);
        uint32_t word = static_cast<uint32_t>(data.size()) | (packed ? 0x80000000u : 0u);
        return be16(static_cast<unsigned>(paths.size())) + be32(word) + data;
    }
    const EVP_MD* md = EVP_sha1();
    switch ((spec.flags | (spec.secondTag ? 16u : 0u)) & 48u) {
    case 16: md = EVP_sha256(); break;
    case 32: md = EVP_sha384(); break;
    case 48: md = EVP_sha512(); break;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (const auto& p : paths) {
        char full[TV_PATH_MAX];
        if (spec.sourceRoot.empty())
            tv_path_normalize(p.c_str(), full, sizeof full);
        else
            tv_path_join(spec.sourceRoot.c_str(), p.c_str(), full, sizeof full);
        tv_path_to_slashes(full);
        EVP_DigestUpdate(ctx, full, strlen(full) + 1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::string held(reinterpret_cast<char*>(digest), len);
    held = pk ? held : held.substr(0, AUTHTOKEN_DIGEST_CHUNK);
    return be16(static_cast<unsigned>(paths.size())) + seal(held);
}

std::string TokenIssuer::master(const TokenSpec& spec, const std::vector<std::vector<std::string>>& chunkPaths,
                                bool compress) {
    int version = versionOf(spec, true);
    std::string header = std::string(letters(true, spec.accessKey)) + std::to_string(version) + "_";
    std::string flags = version == 4 ? b64(be32(spec.flags)) : "";
    std::string headPart = headText(spec);
    std::string table;
    for (const auto& paths : chunkPaths) table += chunk(spec, paths, compress);
    return header + flags + b64(be16(static_cast<unsigned>(headPart.size()))).substr(0, 3) + headPart + b64(table) +
           reversed(header);
}

}  // namespace Testing
}  // namespace Tavela
