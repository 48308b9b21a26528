// The transfer-token validator (see token_validator.h).
//
// A validator lives in a configuration heap of its own: the record, the head
// text and every path set are taken from it, so closing frees them at once.
// A token may be a master made of several chunks: its head is opened for the
// user and the direction, and every chunk becomes one path set, the newest at
// the head of the list.
#include "token_validator.h"

#include <openssl/crypto.h>

#include <cstring>

#include "authtoken.h"
#include "tv_uac.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"

namespace {

// Room for the subchunk text of one chunk beyond the token's own length: a
// chunk's Base64 text is a part of the token's, plus its header and footer.
constexpr size_t k_subchunk_margin = 64;

struct Path_set {
    Path_set* next;
    char* text;
};

}  // namespace

struct drex_token_validator {
    tv_uac_heap* heap;
    authtoken_handle* token;  // the opened head
    Path_set* path_sets;      // newest first
    unsigned count;
};

namespace {

bool Debug_on(int level) { return tv_log_get_level() >= level; }

// Keeps a copy of one path set at the head of the list; a set that cannot
// be stored is skipped.
void Push_string(drex_token_validator* v, const char* text) {
    Path_set* set = static_cast<Path_set*>(tv_uac_heap_zalloc(v->heap, sizeof(Path_set), 0));
    char* copy = set ? tv_uac_heap_strdup(v->heap, text) : nullptr;
    if (!copy) {
        tv_log_err("_push_string: out of memory");
        return;
    }
    set->text = copy;
    set->next = v->path_sets;
    v->path_sets = set;
    v->count++;
}

// Wipes the path sets (they are pieces of the token) before the heap goes.
void Wipe_path_sets(drex_token_validator* v) {
    for (Path_set* set = v->path_sets; set; set = set->next) OPENSSL_cleanse(set->text, std::strlen(set->text));
}

}  // namespace

tv_err_t drex_open_token_validator(int direction_code, const tv_uac_user_options* options, const char* token,
                                   const char* user, drex_token_validator** validator, char* error_text) {
    if (error_text) error_text[0] = '\0';
    if (!validator) return TV_EINVAL;
    *validator = nullptr;
    // the checks the library would make anyway, before any memory is taken:
    // the key comes from the user options, and the token must be there
    if (!options) {
        if (error_text)
            TV_IGNORE_RESULT(tv_str_to(error_text, "No user options to take the token key from", DREX_TOKEN_ERROR_SIZE),
                             "an error or display text may be cut to its buffer");
        return TV_EINVAL;
    }
    if (!token || !user) {
        if (error_text)
            TV_IGNORE_RESULT(tv_str_to(error_text, "No token or no user provided", DREX_TOKEN_ERROR_SIZE),
                             "an error or display text may be cut to its buffer");
        return TV_EINVAL;
    }

    tv_uac_heap* heap = nullptr;
    tv_uac_heap_create(&heap, nullptr, nullptr);
    drex_token_validator* v =
        heap ? static_cast<drex_token_validator*>(tv_uac_heap_zalloc(heap, sizeof(drex_token_validator), 0)) : nullptr;
    if (!v) {
        tv_uac_heap_destroy(&heap);
        return TV_ENOMEM;
    }
    v->heap = heap;

    const size_t size = std::strlen(token) + k_subchunk_margin;
    char* head = static_cast<char*>(tv_uac_heap_alloc(heap, size, 0));
    authtoken_chunks* chunks = nullptr;
    tv_err_t rc = head ? authtoken_start_token_split(token, head, size, &chunks) : TV_ENOMEM;
    if (rc != TV_OK) {
        if (error_text)
            TV_IGNORE_RESULT(tv_str_to(error_text, "Unable to split the token into its chunks", DREX_TOKEN_ERROR_SIZE),
                             "an error or display text may be cut to its buffer");
        if (Debug_on(1))
            tv_log_dbg("drex_open_token_validator: authtoken_start_token_split rc=%d (%s)", rc, tv_err_name(rc));
    } else {
        const char* key = options->token_encryption_key;
        const char* key_file = options->token_encryption_keyfile;
        if (Debug_on(1))
            tv_log_dbg("drex_open_token_validator: Start dechunking for user=%s key=[%d] keyfile=[%d]", user,
                       key ? (int)std::strlen(key) : 0, key_file ? (int)std::strlen(key_file) : 0);
        char message[AUTHTOKEN_MESSAGE_SIZE] = "";
        rc = authtoken_start_dechunking_token(user, key, key_file, nullptr, options->token_life_seconds, direction_code,
                                              nullptr, head, &v->token, message);
        if (rc != TV_OK) {
            if (error_text)
                TV_IGNORE_RESULT(tv_str_to(error_text, message, DREX_TOKEN_ERROR_SIZE),
                                 "an error or display text may be cut to its buffer");
            if (Debug_on(1))
                tv_log_dbg("drex_open_token_validator: authtoken_start_dechunking_token rc=%d (%s)", rc,
                           tv_err_name(rc));
        }
    }
    if (rc == TV_OK) {
        char* chunk = static_cast<char*>(tv_uac_heap_alloc(heap, size, 0));
        if (!chunk) rc = TV_ENOMEM;
        const unsigned count = authtoken_chunk_count(chunks);
        for (unsigned i = 0; rc == TV_OK && i < count; i++) {
            unsigned files = 0;
            // a chunk that cannot be cut out covers nothing; the others still count
            if (authtoken_extract_chunk(chunks, i, &files, chunk, size) == TV_OK) Push_string(v, chunk);
        }
        if (chunk) OPENSSL_cleanse(chunk, size);
    }
    authtoken_free_chunks(&chunks);
    if (head) OPENSSL_cleanse(head, size);
    if (rc != TV_OK) {
        if (Debug_on(1)) tv_log_dbg("drex_open_token_validator: rc=%d (%s)", rc, tv_err_name(rc));
        TV_IGNORE_RESULT(drex_close_token_validator(&v), "closing a validator after use: nothing to recover");
        return rc;
    }
    *validator = v;
    return TV_OK;
}

tv_err_t drex_token_validate_path(drex_token_validator* validator, const char* path) {
    if (!validator || !path) return TV_EINVAL;
    if (Debug_on(2)) tv_log_dbg("drex_token_validate_path: check path (%s)", path);
    char canonical[TV_PATH_MAX];
    if (tv_path_normalize(path, canonical, sizeof canonical) < 0 || !canonical[0]) {
        tv_log_err("drex_token_validate_path: Unable to canonicalize path (%s)", path);
        return TV_EINVAL;
    }
    const char* paths[] = {canonical};
    // path sets are pieces of the token: a line names them by their number
    unsigned number = validator->count;
    for (Path_set* set = validator->path_sets; set; set = set->next, number--) {
        if (Debug_on(2)) tv_log_dbg("drex_token_validate_path: check path set #%u for %s", number, canonical);
        unsigned files = 0;
        if (authtoken_verify_chunk(validator->token, set->text, &files, paths, 1) == TV_OK) {
            if (Debug_on(1)) tv_log_dbg("drex_token_validate_path: identified path %s", canonical);
            return TV_OK;
        }
    }
    if (Debug_on(1)) tv_log_dbg("drex_token_validate_path: no entry for path %s", canonical);
    return TV_ENOENT;
}

tv_err_t drex_close_token_validator(drex_token_validator** validator) {
    if (!validator || !*validator) return TV_OK;
    drex_token_validator* v = *validator;
    *validator = nullptr;
    authtoken_free_dechunking(&v->token);
    Wipe_path_sets(v);
    tv_uac_heap* heap = v->heap;
    return tv_uac_heap_destroy(&heap);
}
