/*
 * Looks up error texts and message digests by number, normalises path strings, and compresses or
 * expands whole files as zlib streams. The file-level calls go through Transform_file, which opens
 * both files, runs the matching stream function and turns its zlib code into a tv_err_t. The
 * stream functions work on files the caller has opened and leave them open. What stays between
 * calls is set up once, on first use: the name tables, the OpenSSL providers and the fetched
 * digests.
 */
#include "sync_file_helpers.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <mutex>
#include <sstream>

#include "tvplatform/tv_file.h"
#include "tvplatform/tv_path.h"

namespace {

// zlib works through windows of this size on both sides.
constexpr size_t STREAM_CHUNK = 16384;

}  // namespace

// The code is the position in the table: 4 gives "Access denied", while -1 and 7 both give
// "Unknown error". The reference is to a static string, so it stays valid after the call.
const std::string& File_error_name(int32_t code) {
    static const std::string names[] = {"OK",
                                        "Checksum error",
                                        "Invalid path",
                                        "Cooloff error",
                                        "Access denied",
                                        "Sharing violation",
                                        "Cooloff maximum time exceeded"};
    static const std::string unknown = "Unknown error";
    if (code < 0 || code >= static_cast<int32_t>(sizeof names / sizeof names[0])) return unknown;
    return names[code];
}

// Index 4 gives SHA256. Null comes back for an index outside the table and for a digest OpenSSL
// could not fetch, so callers must check. The digest is shared by the whole process and must not
// be freed.
const EVP_MD* Sync_digest_by_index(int index) {
    // MD4 lives in the legacy provider; loading it explicitly switches off
    // the implicit default provider, so the default one is loaded beside it.
    static std::once_flag providers_once;
    std::call_once(providers_once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
    });
    static const char* const names[] = {"MD4", "MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    constexpr int count = static_cast<int>(sizeof names / sizeof names[0]);
    if (index < 0 || index >= count) return nullptr;
    // Fetched once each and kept for the life of the process.
    static const EVP_MD* digests[count] = {};
    static std::once_flag fetch_once;
    // Must come after the provider load, or MD4 would not be found. A fetch that fails leaves its
    // slot null for good, since this block never runs again.
    std::call_once(fetch_once, [] {
        for (int i = 0; i < count; ++i) digests[i] = EVP_MD_fetch(nullptr, names[i], nullptr);
    });
    return digests[index];
}

void Sync_normalize_path_string(std::string& path) {
    char out[TV_PATH_MAX];
    // A path that cannot be normalised is left as it was, and the caller is not told.
    if (tv_path_normalize(path.c_str(), out, sizeof out) != 0) return;
    if (path != out) path = out;
}

std::string Sync_canonical_path(const std::string& path) {
    std::string copy = path;
    Sync_normalize_path_string(copy);
    return copy;
}

std::string Sync_int_to_text(int32_t number) {
    std::ostringstream out;
    out << number;
    return out.str();
}

int Sync_deflate_stream(FILE* input, FILE* output, int level) {
    z_stream stream{};
    int rc = deflateInit(&stream, level);
    if (rc != Z_OK) return rc;
    unsigned char in[STREAM_CHUNK];
    unsigned char out[STREAM_CHUNK];
    int flush = Z_NO_FLUSH;
    do {
        stream.avail_in = static_cast<uInt>(fread(in, 1, sizeof in, input));
        if (ferror(input)) {
            deflateEnd(&stream);
            return Z_ERRNO;
        }
        // End of file shows only once a read comes up short. An input of exactly 16384 bytes
        // therefore takes a second pass that reads nothing and finishes the stream; an empty input
        // finishes on the first pass and still yields a valid stream.
        flush = feof(input) ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in;
        // A full output buffer may mean more is waiting, so deflate runs again before the input
        // buffer is refilled. If nothing was left, that extra call returns Z_BUF_ERROR with no
        // output, which is harmless.
        do {
            stream.avail_out = sizeof out;
            stream.next_out = out;
            rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return rc;
            }
            const size_t have = sizeof out - stream.avail_out;
            if (fwrite(out, 1, have, output) != have || ferror(output)) {
                deflateEnd(&stream);
                return Z_ERRNO;
            }
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return Z_OK;
}

int Sync_inflate_stream(FILE* input, FILE* output, uint64_t max_output) {
    uint64_t written = 0;
    z_stream stream{};
    int rc = inflateInit(&stream);
    if (rc != Z_OK) return rc;
    unsigned char in[STREAM_CHUNK];
    unsigned char out[STREAM_CHUNK];
    rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.avail_in = static_cast<uInt>(fread(in, 1, sizeof in, input));
        if (ferror(input)) {
            inflateEnd(&stream);
            return Z_ERRNO;
        }
        // Input that ends before the stream's end marker, an empty file included, leaves the loop
        // here and is reported as Z_DATA_ERROR below.
        if (stream.avail_in == 0) break;
        stream.next_in = in;
        do {
            stream.avail_out = sizeof out;
            stream.next_out = out;
            rc = inflate(&stream, Z_NO_FLUSH);
            switch (rc) {
            case Z_NEED_DICT: inflateEnd(&stream); return Z_DATA_ERROR;
            case Z_DATA_ERROR:
            case Z_MEM_ERROR:
            case Z_STREAM_ERROR: inflateEnd(&stream); return rc;
            default: break;
            }
            const size_t have = sizeof out - stream.avail_out;
            // The sender announced the size: more is a damaged or hostile
            // stream, and nothing beyond the ceiling is written.
            if (have > max_output - written) {
                inflateEnd(&stream);
                return Z_BUF_ERROR;
            }
            // written never passes max_output, so the subtraction above cannot wrap. With a
            // ceiling of 20000, a first full chunk leaves 3616; a second chunk of 3617 is refused,
            // with 16384 bytes already in the output.
            written += have;
            if (fwrite(out, 1, have, output) != have || ferror(output)) {
                inflateEnd(&stream);
                return Z_ERRNO;
            }
        } while (stream.avail_out == 0 && rc != Z_STREAM_END);
    }
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

namespace {

tv_err_t Transform_file(const std::string& source, const std::string& destination, bool compress,
                        uint64_t max_output = UINT64_MAX) {
    FILE* in = nullptr;
    tv_err_t rc = tv_fopen_read(source.c_str(), &in);
    if (rc != TV_OK) return rc;
    FILE* out = nullptr;
    rc = tv_fopen_write(destination.c_str(), &out);
    if (rc != TV_OK) {
        TV_IGNORE_RESULT(tv_fclose(&in), "closing the input, only read from, on the way out");
        return rc;
    }
    // Streams are binary on this platform; nothing to switch.
    int stream_rc =
        compress ? Sync_deflate_stream(in, out, Z_DEFAULT_COMPRESSION) : Sync_inflate_stream(in, out, max_output);
    // A failed close of the destination loses buffered output, so it counts.
    if (tv_fclose(&out) != TV_OK && stream_rc == Z_OK) stream_rc = Z_ERRNO;
    TV_IGNORE_RESULT(tv_fclose(&in), "closing the input, only read from, on the way out");
    // Z_BUF_ERROR from expanding can only mean the ceiling: inflate's own Z_BUF_ERROR just makes
    // the loop read on.
    if (stream_rc == Z_BUF_ERROR && !compress) return TV_ERANGE;
    return stream_rc != Z_OK ? TV_EINVAL : TV_OK;
}

}  // namespace

tv_err_t Sync_compress_file(const std::string& source, const std::string& destination) {
    return Transform_file(source, destination, true);
}

// Without a ceiling the output may grow as far as the stream takes it.
tv_err_t Sync_decompress_file(const std::string& source, const std::string& destination) {
    return Transform_file(source, destination, false);
}

// A stream that expands beyond max_output bytes gives TV_ERANGE; one of exactly that size passes.
tv_err_t Sync_decompress_file(const std::string& source, const std::string& destination, uint64_t max_output) {
    return Transform_file(source, destination, false, max_output);
}
