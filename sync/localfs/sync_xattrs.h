// A node's ACLs and extended attributes as one set of named binary values:
// read from and written onto a local file (natively or through its
// ".tavela-meta" companion), compared, and turned into the block the peer
// messages carry and back.
//
// Thread rule: nothing here locks. A set, and every set that shares its
// table, is used by one thread at a time; only the share count is atomic.
#pragma once

#include <cstdint>
#include <string>

#include "sync_logger.h"
#include "sync_types.h"

// Modes of ACL and extended-attribute handling.
enum Sync_xattr_mode : int32_t {
    XATTR_MODE_NONE = 0,
    XATTR_MODE_NATIVE = 1,
    XATTR_MODE_METAFILE = 2,
};

// The engine's code for a failed local file-system operation.
constexpr int32_t SYNC_ERR_LOCAL_FS = 0xB010;

class Sync_xattrs {
public:
    // The largest block the peer wire carries in one element.
    static constexpr uint32_t kPeerBlockMax = 65531;
    // The buffer serialisation for the peer and comparisons use.
    static constexpr uint32_t kBlockBuffer = 65536;

    Sync_xattrs() = default;
    // Shares the table of a record's attribute reference.
    explicit Sync_xattrs(const Xattrs_ref& ref) : ref_(ref) {}

    // "native" 1, "metafile" 2, "none" 0; any other text is logged
    // ("Unexpected xattr mode '<text>'") and read as 0.
    static int32_t Parse_mode(const char* name);
    static bool Is_valid_mode(const char* name);

    // Each returns 0 or SYNC_ERR_LOCAL_FS, the inner code only in the log.
    [[nodiscard]] int32_t Read(Sync_logger* logger, const char* path, int32_t acl_mode, int32_t xattr_mode);
    [[nodiscard]] int32_t ReadNative(Sync_logger* logger, const char* path);
    [[nodiscard]] int32_t ReadMetafile(Sync_logger* logger, const char* path);
    [[nodiscard]] int32_t Write(Sync_logger* logger, const char* path, int32_t acl_mode, int32_t xattr_mode) const;
    [[nodiscard]] int32_t WriteNative(Sync_logger* logger, const char* path) const;
    [[nodiscard]] int32_t WriteMetafile(Sync_logger* logger, const char* path) const;
    // The block for the peer; refused when longer than kPeerBlockMax.
    [[nodiscard]] int32_t Serialize(Sync_logger* logger, std::string& out) const;
    // Replaces the set by the block's entries; the set stays empty when the
    // block is refused.
    [[nodiscard]] int32_t Deserialize(Sync_logger* logger, const void* data, uint32_t size);

    bool Equals(const Sync_xattrs& other) const;
    // Shares holder in place of the current table (none: empty).
    void Assign(Xattrs_holder* holder);
    bool Is_empty() const;
    uint32_t Count() const;
    // What the snapshot stores for a set: always 0.
    uint64_t Digest() const { return 0; }

    const Xattrs_ref& Ref() const { return ref_; }
    tv_hash* Table() const { return ref_.Table(); }

private:
    Xattrs_ref ref_;
};
