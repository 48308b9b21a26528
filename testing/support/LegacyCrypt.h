// Hex DES-ECB text of a secret under a legacy key passphrase, as version-1
// records stored their secrets.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <QString>

#include <string>
#include <vector>

inline QString legacyEncryptWith(const QString& passphrase, const std::string& plain) {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(ctx, "default");
    EVP_CIPHER* des = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
    EVP_MD* md5 = EVP_MD_fetch(ctx, "MD5", nullptr);
    const QByteArray pass = passphrase.toUtf8();
    unsigned char key[8] = {};
    EVP_BytesToKey(des, md5, nullptr, reinterpret_cast<const unsigned char*>(pass.constData()), pass.size(), 1, key,
                   nullptr);
    std::vector<unsigned char> out(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, des, nullptr, key, nullptr);
    EVP_EncryptUpdate(c, out.data(), &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(des);
    EVP_MD_free(md5);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(base);
    OSSL_LIB_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out.data()), n1 + n2).toHex());
}
