// Reply conversion of the key-value client fed arbitrary server bytes: the
// client library's protocol reader turns them into replies, and every reply
// goes through the result-tree conversion (which must mirror it exactly) and
// one of the array conversions (texts, blobs, pairs, scored members).
#include <hiredis/hiredis.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tvdb/tv_db.h"

namespace {

void same(const redisReply* r, const tv_db_result* node, int depth) {
    FUZZ_CHECK(depth < 64);
    switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
        FUZZ_CHECK(node->type == (r->type == REDIS_REPLY_STRING ? TV_DB_RESULT_STRING : TV_DB_RESULT_STATUS));
        FUZZ_CHECK(node->u.str.len == r->len && std::memcmp(node->u.str.str, r->str, r->len) == 0);
        break;
    case REDIS_REPLY_INTEGER: FUZZ_CHECK(node->type == TV_DB_RESULT_INTEGER && node->u.integer == r->integer); break;
    case REDIS_REPLY_NIL: FUZZ_CHECK(node->type == TV_DB_RESULT_NIL); break;
    case REDIS_REPLY_ARRAY:
        FUZZ_CHECK(node->type == TV_DB_RESULT_ARRAY && node->u.arr.count == r->elements);
        for (size_t i = 0; i < r->elements; i++) same(r->element[i], &node->u.arr.items[i], depth + 1);
        break;
    default: break;
    }
}

// Whether the reply holds a kind the tree does not take (errors and the
// newer protocol's kinds).
bool convertible(const redisReply* r) {
    switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_INTEGER:
    case REDIS_REPLY_NIL: return true;
    case REDIS_REPLY_ARRAY:
        for (size_t i = 0; i < r->elements; i++)
            if (!convertible(r->element[i])) return false;
        return true;
    default: return false;
    }
}

void convertArray(redisReply* reply, int which) {
    char** texts = nullptr;
    char** values = nullptr;
    uint32_t* lens = nullptr;
    double* scores = nullptr;
    uint32_t count = 0;
    tv_err_t rc;
    switch (which % 4) {
    case 0:
        rc = tv_db_reply_to_strings(reply, &texts, &count);
        if (rc == TV_OK) FUZZ_CHECK(count == reply->elements);
        tv_db_free_string_array(&texts, count);
        break;
    case 1:
        rc = tv_db_reply_to_blobs(reply, &texts, &lens, &count);
        if (rc == TV_OK) FUZZ_CHECK(count == reply->elements);
        tv_db_free_string_array(&texts, count);
        tv_db_free_and_clear(&lens);
        break;
    case 2:
        rc = tv_db_reply_to_pairs(reply, &texts, &values, &lens, &count);
        if (rc == TV_OK) FUZZ_CHECK(2 * static_cast<size_t>(count) == reply->elements);
        tv_db_free_string_array(&texts, count);
        tv_db_free_string_array(&values, count);
        tv_db_free_and_clear(&lens);
        break;
    default:
        rc = tv_db_reply_to_scored(reply, &texts, &scores, &count);
        if (rc == TV_OK) FUZZ_CHECK(2 * static_cast<size_t>(count) == reply->elements);
        tv_db_free_string_array(&texts, count);
        tv_db_free_and_clear(&scores);
        break;
    }
}

// The protocol library allocates the element array an array reply announces
// before any element arrives; a count far beyond what the input could hold
// only measures the allocator, so such inputs are skipped.
bool announcesHugeArray(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        if (data[i] != '*') continue;
        size_t digits = 0;
        while (i + 1 + digits < size && data[i + 1 + digits] >= '0' && data[i + 1 + digits] <= '9') digits++;
        if (digits > 5) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size < 1 || size > 65536 || announcesHugeArray(data, size)) return 0;
    const int which = data[0];
    redisReader* reader = redisReaderCreate();
    FUZZ_CHECK(reader != nullptr);
    FUZZ_CHECK(redisReaderFeed(reader, reinterpret_cast<const char*>(data) + 1, size - 1) == REDIS_OK);
    for (int n = 0; n < 64; n++) {
        void* out = nullptr;
        if (redisReaderGetReply(reader, &out) != REDIS_OK || !out) break;
        redisReply* reply = static_cast<redisReply*>(out);
        tv_db_result* tree = nullptr;
        tv_err_t rc = tv_db_reply_to_result(reply, &tree);
        if (convertible(reply)) {
            FUZZ_CHECK(rc == TV_OK);
            same(reply, tree, 0);
        } else {
            FUZZ_CHECK(rc != TV_OK && tree == nullptr);
        }
        tv_db_eval_result_free(&tree);
        FUZZ_CHECK(tree == nullptr);
        convertArray(reply, which + n);
        if (reply->type == REDIS_REPLY_ERROR)
            TV_IGNORE_RESULT(tv_db_errno_from_reply(reply->str),
                             "the fuzzer only drives the code; every result is allowed");
        freeReplyObject(reply);
    }
    redisReaderFree(reader);
    return 0;
}
