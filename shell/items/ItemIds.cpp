// The item ids of the remote items (see ItemIds.h).
#include "ItemIds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AppError.h"
#include "NseItem.h"

namespace Didez {

namespace {

// Builds and reads the byte layout behind remote item ids. Byte 2 holds the kind and the payload
// starts at byte 4: zero-padded text in a 260-byte element, or a little-endian 32-bit number in a
// 12-byte one. The makers fill a zeroed buffer and pass it to NseCreateItemIdList. The readers
// check the element's own size first, then copy kind and payload into whichever outputs the caller
// gave.
constexpr size_t kKindOffset = 2;

// The size is little-endian: bytes 04 01 give 4 + 256 = 260. The id is dereferenced at once, so
// callers test for null first.
UINT elementSize(PCUITEMID_CHILD id) {
    const auto* bytes = reinterpret_cast<const BYTE*>(id);
    return static_cast<UINT>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

PITEMID_CHILD makeTextItemId(BYTE kind, const std::string& text) {
    // A cut text would name another item: refuse instead.
    if (text.size() > kIdTextMax) throw Tavela::Foundation::AppError(0, "Item id is too long.");
    BYTE buffer[kTextIdSize] = {};
    buffer[kKindOffset] = kind;
    std::memcpy(buffer + kIdPayloadOffset, text.data(), text.size());
    return reinterpret_cast<PITEMID_CHILD>(NseCreateItemIdList(buffer, kTextIdSize));
}

PITEMID_CHILD makeWorkspaceItemId(int32_t workspaceId) { return makeNumberItemId(kKindWorkspace, workspaceId); }

PITEMID_CHILD makeNumberItemId(BYTE kind, int32_t number) {
    BYTE buffer[kNumberIdSize] = {};
    buffer[kKindOffset] = kind;
    const auto value = static_cast<uint32_t>(number);
    // Lowest byte first: 258 is stored as 02 01 00 00. Going through uint32_t lets a negative
    // number survive the round trip, -1 as four FF bytes.
    for (size_t i = 0; i < sizeof(value); ++i) buffer[kIdPayloadOffset + i] = static_cast<BYTE>(value >> (8 * i));
    return reinterpret_cast<PITEMID_CHILD>(NseCreateItemIdList(buffer, kNumberIdSize));
}

BYTE itemIdKind(PCUITEMID_CHILD id) {
    if (!id || elementSize(id) <= kKindOffset) return 0;
    return reinterpret_cast<const BYTE*>(id)[kKindOffset];
}

bool readTextItemId(PCUITEMID_CHILD id, BYTE* kind, std::string* text) {
    // Shorter elements are not ours and could end before the text would.
    if (!id || elementSize(id) < kTextIdSize) return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(id);
    // The size check above keeps this from wrapping below zero; a 260-byte element leaves 256
    // bytes of room.
    const size_t room = elementSize(id) - kIdPayloadOffset;
    const auto* start = reinterpret_cast<const char*>(bytes + kIdPayloadOffset);
    const void* end = std::memchr(start, 0, room);
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - start) : room;
    if (kind) *kind = bytes[kKindOffset];
    if (text) text->assign(start, length);
    return true;
}

bool readWorkspaceItemId(PCUITEMID_CHILD id, int32_t* workspaceId) {
    BYTE kind = 0;
    int32_t number = 0;
    if (!readNumberItemId(id, &kind, &number) || kind != kKindWorkspace) return false;
    if (workspaceId) *workspaceId = number;
    return true;
}

// The size test alone does not tell the layouts apart: a text id is long enough too, and its first
// four text bytes would be read as a number. Callers must check the kind, as readWorkspaceItemId
// does.
bool readNumberItemId(PCUITEMID_CHILD id, BYTE* kind, int32_t* number) {
    // A shorter element ends before the number would.
    if (!id || elementSize(id) < kNumberIdSize) return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(id);
    uint32_t value = 0;
    for (size_t i = 0; i < sizeof(value); ++i) value |= static_cast<uint32_t>(bytes[kIdPayloadOffset + i]) << (8 * i);
    if (kind) *kind = bytes[kKindOffset];
    if (number) *number = static_cast<int32_t>(value);
    return true;
}

bool parseIdNumber(const std::string& text, int32_t* number) {
    // strtoll would turn an empty text into 0 with end on the closing zero, which would pass as a
    // number.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old value would be
    // taken for a failure.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "12a" stops at the a and is refused; 2147483648 fits a long long but not int32_t, so the
    // range test refuses it.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    if (number) *number = static_cast<int32_t>(value);
    return true;
}

}  // namespace Didez
