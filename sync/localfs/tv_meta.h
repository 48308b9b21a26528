/* Metadata collections: a set of named binary values (a file's ACLs and
 * extended attributes), their serialised block, and the ".tavela-meta"
 * companion files that hold the block beside a file.
 *
 * The block is a run of TLV elements with long headers and nothing else: per
 * entry one TV_META_KEY element (the key and its NUL), then TV_META_VCHUNK
 * elements of 32,768 value bytes while more than 32,768 bytes remain, then
 * one TV_META_VALUE element with the rest. Chunk and value elements carry a
 * 4-byte big-endian count before their bytes. Blocks arrive from the peer:
 * the reader checks every length, count and the order of the elements before
 * it uses them.
 *
 * Thread rule: a collection has no lock; one thread uses it at a time. */
#ifndef TV_META_H
#define TV_META_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_META_KEY 1001
#define TV_META_VALUE 1002
#define TV_META_VCHUNK 1003

/* Bytes of value one chunk carries. */
#define TV_META_CHUNK 32768u
/* The reader's key buffer: longer keys are cut to one byte less. */
#define TV_META_KEY_MAX 4096u
/* What a companion file's name adds to the file's path. */
#define TV_META_SUFFIX ".tavela-meta"
/* Largest buffer a companion file's block is written into. */
#define TV_META_FILE_MAX (16u * 1024u * 1024u)

/* One value: len bytes (len may be 0). */
typedef struct tv_meta_value {
    uint32_t len;
    uint8_t* data;
} tv_meta_value;

/* A collection is the runtime's hash table from key text to tv_meta_value,
 * owning copies of both; tv_hash_destroy frees it. */
typedef tv_hash tv_meta_coll;

/* A new, empty collection; null when memory is short. */
tv_meta_coll* tv_meta_new(void);
/* The value of key: TV_OK, or TV_ENOENT. */
TV_NODISCARD tv_err_t tv_meta_get(tv_meta_coll* coll, const char* key, const tv_meta_value** out);
/* Stores a copy of value under key; a key already present keeps its first
 * value. TV_ENOMEM when memory is short. */
TV_NODISCARD tv_err_t tv_meta_set(tv_meta_coll* coll, const char* key, const tv_meta_value* value);
/* Stores a wide text as UTF-16LE bytes with its two-byte terminator, or an
 * empty value for a null text. */
TV_NODISCARD tv_err_t tv_meta_set_wide(tv_meta_coll* coll, const char* key, const char16_t* text);

/* Writes every entry (keys null) or the entries of the null-ended key list,
 * in that order, into buf. TV_ENOENT for an entry without value or a listed
 * key that is absent, TV_EBUFFER when the block does not fit, TV_ERANGE for a
 * key too long for an element. *out_len: the bytes written. */
TV_NODISCARD tv_err_t tv_meta_serialize(tv_meta_coll* coll, const char* const* keys, uint8_t* buf, uint32_t size,
                                        uint32_t* out_len);
/* Reads a block into a new collection: TV_OK, TV_EINVAL for a malformed
 * block, TV_ENOMEM; on failure *out is null. The third argument is not read. */
TV_NODISCARD tv_err_t tv_meta_deserialize(const uint8_t* buf, uint32_t len, void* unused, tv_meta_coll** out);

/* path + ".tavela-meta" into out; TV_EBUFFER when it does not fit size. */
TV_NODISCARD tv_err_t tv_meta_path(char* out, size_t size, const char* path);
/* Reads the companion file of path (or meta_path when given): TV_ENOENT when
 * there is none. */
TV_NODISCARD tv_err_t tv_meta_read_file(const char* path, const char* meta_path, void* unused, tv_meta_coll** out);
/* Writes coll's block into the companion file (created with mode 0644, or
 * emptied). */
TV_NODISCARD tv_err_t tv_meta_write_file(const char* path, const char* meta_path, void* unused, tv_meta_coll* coll);

/* A file's security descriptor (the platform's, plat_ntsec.h) as a
 * collection of three wide texts: "acl.ntfs.full_security_info" (owner,
 * group and access list in descriptor text form), "acl.ntfs.owner_sid" and
 * "acl.ntfs.group_sid" (empty values when the descriptor has none). Every
 * platform failure is TV_EACCES; a path that cannot be put in the
 * platform's form gives that failure's code. */
TV_NODISCARD tv_err_t tv_meta_ntfs_read(const char* path, void* unused, tv_meta_coll** out);
/* Sets what the collection holds of those three on the file: TV_ENOENT when
 * it holds none of them; an access list that is not protected takes the
 * inheritable entries of the file's folder. Only the parts obtained are set
 * (an owner alone sets only the owner). */
TV_NODISCARD tv_err_t tv_meta_ntfs_apply(const char* path, void* unused, tv_meta_coll* coll);

/* Renames from to to, replacing an existing target (a failure is returned),
 * then lets to's access list take the inheritable entries of its new folder
 * and returns that step's result (TV_EACCES when the platform refuses). A
 * symbolic link, and a file system without extended attributes, have no
 * rights to refresh. Declared for C++ callers in sync_file_helpers.h too. */
TV_NODISCARD tv_err_t tv_file_rename_inherit_acl(const char* from, const char* to);
/* The same for a regular file the caller made itself (a received file out
 * of the transfer cache): the item at to is not looked at before its access
 * list is set. */
TV_NODISCARD tv_err_t tv_file_rename_own_file_inherit_acl(const char* from, const char* to);
/* The same, but a target that exists is never replaced: the rename fails
 * (the code of EEXIST) and nothing moves; the check and the rename are one
 * step of the kernel. */
TV_NODISCARD tv_err_t tv_file_rename_noreplace_inherit_acl(const char* from, const char* to);

#ifdef __cplusplus
}
#endif

#endif
