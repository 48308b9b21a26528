// The update package's signature check (see UpdateSignature.h).
#include "UpdateSignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace Core {

namespace {

// Decodes a Base64 signature, then checks it over a file's bytes with OpenSSL. The decoder answers
// bad text with an empty array, which the verifier's size test turns down, so its result can be
// passed straight on. OpenSSL objects sit in unique_ptrs, so early returns free them too.
constexpr int kEd25519SignatureSize = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

QByteArray decodeUpdateSignature(const QByteArray& base64) {
    // Without the abort flag Qt skips characters outside the alphabet, and damaged text could
    // still decode.
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kEd25519SignatureSize) return QByteArray();
    return decoded.decoded;
}

bool verifyUpdatePackage(const QString& packagePath, const QByteArray& signature, const QString& publicKeyPem,
                         QString* error) {
    if (signature.size() != kEd25519SignatureSize) {
        setError(error, QStringLiteral("no valid signature"));
        return false;
    }
    const QByteArray pem = publicKeyPem.toUtf8();
    // The BIO reads pem's bytes in place, so pem must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Only the publisher's key type: an RSA or EC key in the setting is a
    // configuration error, not a key to try.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        setError(error, QStringLiteral("the publisher key is not an Ed25519 public key"));
        return false;
    }
    QFile file(packagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot read the package: %1").arg(file.errorString()));
        return false;
    }
    // Ed25519 signs the whole message at once; mapping avoids a copy of a
    // large package.
    const qint64 size = file.size();
    // The mapping lasts only while file is open, so file must stay in scope until the verify call.
    const uchar* data = size > 0 ? file.map(0, size) : nullptr;
    QByteArray fallback;
    if (size > 0 && !data) {
        fallback = file.readAll();
        data = reinterpret_cast<const uchar*>(fallback.constData());
    }
    // An empty file leaves data null; it then points at this byte with length 0.
    static const uchar kEmpty = 0;
    if (!data) data = &kEmpty;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing. Compare with 1: OpenSSL
    // may report errors as negative values, which a plain truth test would accept.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const uchar*>(signature.constData()),
                                     static_cast<size_t>(signature.size()), data, static_cast<size_t>(size)) == 1;
    if (!ok) setError(error, QStringLiteral("the signature does not match the package"));
    return ok;
}

}  // namespace Core
