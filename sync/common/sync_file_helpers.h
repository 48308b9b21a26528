// Small file helpers of the engine's local side: the names of a local node's
// file errors, the message digests of the checksum processor, path
// canonicalisation, integer text, whole-file compression with zlib streams,
// and the rename that replaces its target.
//
// Thread rule: every function may be called from any thread; the digest
// providers and the error names are set up once, on first use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tvplatform/tv_err.h"

typedef struct evp_md_st EVP_MD;

// File errors of a local node.
enum Sync_file_error : int32_t {
    SYNC_FILE_OK = 0,
    SYNC_FILE_CHECKSUM_ERROR = 1,
    SYNC_FILE_INVALID_PATH = 2,
    SYNC_FILE_COOLOFF_ERROR = 3,
    SYNC_FILE_ACCESS_DENIED = 4,
    SYNC_FILE_SHARING_VIOLATION = 5,
    SYNC_FILE_COOLOFF_MAX_TIME = 6,
};

// The name of a file error, "Unknown error" for any other code.
const std::string& File_error_name(int32_t code);

// 0 MD4, 1 MD5, 2 SHA-1, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512; null for
// any other index or when the TLS library does not offer the digest.
const EVP_MD* Sync_digest_by_index(int index);

// The path normalised ("." and ".." folded, repeated separators removed); a
// path that cannot be normalised comes back unchanged.
std::string Sync_canonical_path(const std::string& path);
// Normalises the text in place, replacing it only when the result differs.
void Sync_normalize_path_string(std::string& path);

std::string Sync_int_to_text(int32_t number);

// Whole-file compression: 0, the runtime's open error, or TV_EINVAL (22)
// when the stream operation failed. A failed run may leave a partial
// destination behind.
[[nodiscard]] tv_err_t Sync_compress_file(const std::string& source, const std::string& destination);
[[nodiscard]] tv_err_t Sync_decompress_file(const std::string& source, const std::string& destination);
// Decompression whose output may not exceed max_output bytes: beyond it the
// run stops with TV_ERANGE (the destination then holds at most max_output
// bytes); otherwise as Sync_decompress_file.
[[nodiscard]] tv_err_t Sync_decompress_file(const std::string& source, const std::string& destination,
                                            uint64_t max_output);

// zlib results: 0, Z_ERRNO (-1) for an input or output error, Z_DATA_ERROR
// (-3) for damaged or truncated data, or another negative zlib code.
// level -1 is zlib's default compression level.
[[nodiscard]] int Sync_deflate_stream(FILE* input, FILE* output, int level);
// With max_output, Z_BUF_ERROR (-5) once the inflated data would exceed it.
[[nodiscard]] int Sync_inflate_stream(FILE* input, FILE* output, uint64_t max_output = UINT64_MAX);

extern "C" {
// Renames from to to, replacing an existing target, and lets it take its new
// folder's inheritable rights; the runtime's code (defined in tv_meta.c).
[[nodiscard]] tv_err_t tv_file_rename_inherit_acl(const char* from, const char* to);
}
