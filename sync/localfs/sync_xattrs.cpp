// Attribute sets (see sync_xattrs.h).
#include "sync_xattrs.h"

#include <cstring>
#include <vector>

#include "tv_meta.h"
#include "tvplatform/tv_log.h"

namespace {

// The fixed block buffer of this thread: serialisation and comparison
// allocate nothing per call.
std::vector<uint8_t>& Block_buffer(int which) {
    thread_local std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(Sync_xattrs::kBlockBuffer),
                                                    std::vector<uint8_t>(Sync_xattrs::kBlockBuffer)};
    return buffers[which];
}

const char* Text(const char* path) { return path ? path : ""; }

// Shared shape of Read and Write: the native step, then the metafile step;
// the result is the last step's.
template <typename Native, typename Metafile>
int32_t By_modes(Sync_logger* logger, int32_t acl_mode, int32_t xattr_mode, Native native, Metafile metafile,
                 const char* native_error, const char* metafile_error) {
    int32_t result = 0;
    if (acl_mode == XATTR_MODE_NATIVE || xattr_mode == XATTR_MODE_NATIVE) {
        result = native();
        if (result != 0) SYNC_LOG(logger, SYNC_LOG_ERROR) << native_error << result;
    }
    if (acl_mode == XATTR_MODE_METAFILE || xattr_mode == XATTR_MODE_METAFILE) {
        result = metafile();
        if (result != 0) SYNC_LOG(logger, SYNC_LOG_ERROR) << metafile_error << result;
    }
    return result;
}

}  // namespace

int32_t Sync_xattrs::Parse_mode(const char* name) {
    const char* text = Text(name);
    if (std::strcmp(text, "native") == 0) return XATTR_MODE_NATIVE;
    if (std::strcmp(text, "metafile") == 0) return XATTR_MODE_METAFILE;
    if (std::strcmp(text, "none") == 0) return XATTR_MODE_NONE;
    tv_log_err("Unexpected xattr mode '%s'", text);
    return XATTR_MODE_NONE;
}

bool Sync_xattrs::Is_valid_mode(const char* name) {
    const char* text = Text(name);
    return std::strcmp(text, "native") == 0 || std::strcmp(text, "metafile") == 0 || std::strcmp(text, "none") == 0;
}

int32_t Sync_xattrs::Read(Sync_logger* logger, const char* path, int32_t acl_mode, int32_t xattr_mode) {
    return By_modes(
        logger, acl_mode, xattr_mode, [&] { return ReadNative(logger, path); },
        [&] { return ReadMetafile(logger, path); }, "Failed to read native attributes, error ",
        "Failed to read metafile attributes, error ");
}

int32_t Sync_xattrs::ReadNative(Sync_logger* logger, const char* path) {
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Sync_xattrs::ReadNative: " << Text(path);
    ref_.Release();
    tv_meta_coll* table = nullptr;
    const tv_err_t rc = tv_meta_ntfs_read(path, nullptr, &table);
    if (rc != TV_OK) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Unable to read native extended attributes of " << Text(path) << " error "
                                         << rc;
        return SYNC_ERR_LOCAL_FS;
    }
    ref_ = Xattrs_ref::Adopt(table);
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Read native xattr size " << Count();
    return 0;
}

int32_t Sync_xattrs::ReadMetafile(Sync_logger* logger, const char* path) {
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Sync_xattrs::ReadMetafile: " << Text(path);
    ref_.Release();
    tv_meta_coll* table = nullptr;
    const tv_err_t rc = tv_meta_read_file(path, nullptr, nullptr, &table);
    if (rc == TV_ENOENT) return 0;  // no companion: no attributes
    if (rc != TV_OK) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Unable to read metafile extended attributes of " << Text(path) << " error "
                                         << rc;
        return SYNC_ERR_LOCAL_FS;
    }
    ref_ = Xattrs_ref::Adopt(table);
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Read metafile xattr size " << Count();
    return 0;
}

int32_t Sync_xattrs::Write(Sync_logger* logger, const char* path, int32_t acl_mode, int32_t xattr_mode) const {
    return By_modes(
        logger, acl_mode, xattr_mode, [&] { return WriteNative(logger, path); },
        [&] { return WriteMetafile(logger, path); }, "Failed to write native attributes, error ",
        "Failed to write metafile attributes, error ");
}

int32_t Sync_xattrs::WriteNative(Sync_logger* logger, const char* path) const {
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Sync_xattrs::WriteNative: " << Text(path);
    if (!Table()) {
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Nothing to write";
        return 0;
    }
    const tv_err_t rc = tv_meta_ntfs_apply(path, nullptr, Table());
    if (rc != TV_OK) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Failed to write native extended attributes for " << Text(path)
                                         << " err=" << rc;
        return SYNC_ERR_LOCAL_FS;
    }
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Wrote metadata size " << Count();
    return 0;
}

int32_t Sync_xattrs::WriteMetafile(Sync_logger* logger, const char* path) const {
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Sync_xattrs::WriteMetafile";
    if (!Table()) {
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Nothing to write";
        return 0;
    }
    const tv_err_t rc = tv_meta_write_file(path, nullptr, nullptr, Table());
    if (rc != TV_OK) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Failed to write metafile extended attributes for " << Text(path)
                                         << " err=" << rc;
        return SYNC_ERR_LOCAL_FS;
    }
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Wrote " << Count() << " attrs";
    return 0;
}

int32_t Sync_xattrs::Serialize(Sync_logger* logger, std::string& out) const {
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Sync_xattrs::Serialize";
    out.clear();
    if (Table()) {
        std::vector<uint8_t>& buf = Block_buffer(0);
        uint32_t len = 0;
        tv_err_t rc = tv_meta_serialize(Table(), nullptr, buf.data(), kBlockBuffer, &len);
        // The peer wire carries the block as one element value: a longer
        // block would be dropped there, so it is refused here.
        if (rc == TV_OK && len > kPeerBlockMax) rc = TV_EBUFFER;
        if (rc != TV_OK) {
            SYNC_LOG(logger, SYNC_LOG_ERROR) << "Failed to serialize extended attributes, error " << rc;
            return SYNC_ERR_LOCAL_FS;
        }
        out.assign(reinterpret_cast<const char*>(buf.data()), len);
    }
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Serialized " << Count() << " xattrs to size=" << out.size();
    return 0;
}

int32_t Sync_xattrs::Deserialize(Sync_logger* logger, const void* data, uint32_t size) {
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Sync_xattrs::Deserialize";
    ref_.Release();
    if (data && size) {
        tv_meta_coll* table = nullptr;
        const tv_err_t rc = tv_meta_deserialize(static_cast<const uint8_t*>(data), size, nullptr, &table);
        if (rc != TV_OK) {
            SYNC_LOG(logger, SYNC_LOG_ERROR) << "Unable to deserialize extended attributes, error " << rc;
            return SYNC_ERR_LOCAL_FS;
        }
        ref_ = Xattrs_ref::Adopt(table);
    }
    SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Deserialized " << Count() << " xattrs from size=" << size;
    return 0;
}

bool Sync_xattrs::Equals(const Sync_xattrs& other) const {
    Xattrs_holder* mine = ref_.Holder();
    Xattrs_holder* theirs = other.ref_.Holder();
    if (mine == theirs) return true;
    if (!mine) return tv_hash_is_empty(theirs->table);
    if (!theirs) return tv_hash_is_empty(mine->table);
    if (Count() != other.Count()) return false;
    if (!mine->table || !theirs->table) return true;  // both without entries
    std::vector<uint8_t>& a = Block_buffer(0);
    std::vector<uint8_t>& b = Block_buffer(1);
    tv_hash_iter it;
    for (int more = tv_hash_begin(&it, mine->table); more; more = tv_hash_iter_advance(&it)) {
        const char* key = static_cast<const char*>(tv_hash_iterator_key(&it));
        const void* value = tv_hash_iterator_value(&it);
        tv_hash_iter found;
        if (!tv_hash_find(&found, theirs->table, key)) return false;
        const void* other_value = tv_hash_iterator_value(&found);
        if (!value || !other_value) {
            if (value != other_value) return false;
            continue;
        }
        if (value == other_value) continue;
        // Compare the entries' blocks: a value too large for the buffer
        // makes the entries unequal.
        const char* keys[] = {key, nullptr};
        uint32_t len_a = 0, len_b = 0;
        if (tv_meta_serialize(mine->table, keys, a.data(), kBlockBuffer, &len_a) != TV_OK ||
            tv_meta_serialize(theirs->table, keys, b.data(), kBlockBuffer, &len_b) != TV_OK || len_a != len_b ||
            std::memcmp(a.data(), b.data(), len_a) != 0)
            return false;
    }
    return true;
}

void Sync_xattrs::Assign(Xattrs_holder* holder) { ref_ = Xattrs_ref(holder); }

bool Sync_xattrs::Is_empty() const { return tv_hash_is_empty(Table()); }

uint32_t Sync_xattrs::Count() const { return static_cast<uint32_t>(tv_hash_count(Table())); }
