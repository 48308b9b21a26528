// Item-id lists over the task allocator, and this system's element layouts.
#include "shell_idlist.h"

#include <cstring>

#include "com_runtime.h"

namespace {

// Builds, walks, copies and takes apart item-id lists held as raw bytes: an element starts with a
// two-byte little-endian size that counts itself, and a size of zero ends the list. sizeAt and
// putSize handle those sizes a byte at a time, so elements need no alignment. New lists come from
// the task allocator and pass to the caller. The plain IL functions follow the sizes without a
// bound, so bytes of unknown origin go through ILGetSizeChecked or ilFromBytes first. In tvshell,
// each make function lays out one element with its terminator, and the matching read function
// accepts only that element size.
constexpr UINT kTerminatorSize = 2;

uint16_t sizeAt(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putSize(BYTE* p, UINT size) {
    p[0] = static_cast<BYTE>(size & 0xFF);
    p[1] = static_cast<BYTE>(size >> 8);
}
const BYTE* bytesOf(PCUIDLIST_RELATIVE list) { return reinterpret_cast<const BYTE*>(list); }

// Bytes of the list's elements without the terminator.
UINT contentSize(PCUIDLIST_RELATIVE list) {
    if (!list) return 0;
    const BYTE* p = bytesOf(list);
    UINT total = 0;
    // Elements of 20 and 12 bytes bring total to 20, then 32, where the zero size stops the walk.
    for (uint16_t cb; (cb = sizeAt(p + total)) != 0;) total += cb;
    return total;
}

// Only the terminator is written, so the caller must fill the content bytes. A content of 0 gives
// the valid empty list of two zero bytes.
PIDLIST_ABSOLUTE allocList(UINT content) {
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(content + kTerminatorSize));
    if (!p) return nullptr;
    putSize(p + content, 0);
    return reinterpret_cast<PIDLIST_ABSOLUTE>(p);
}

// size counts the whole element. The body must fit behind bodyOffset, which is not checked here:
// the callers pass at most 4 + 255 of 260, 4 + 4 of 12 and 4 + 16 of 20.
PITEMID_CHILD makeElement(UINT size, BYTE kind, const void* body, size_t bodySize, size_t bodyOffset) {
    PIDLIST_ABSOLUTE list = allocList(size);
    if (!list) return nullptr;
    auto* p = reinterpret_cast<BYTE*>(list);
    // The zero fill supplies byte 3 and the padding after the body. A named element relies on it
    // for the NUL that ends its text.
    std::memset(p, 0, size);
    putSize(p, size);
    p[2] = kind;
    std::memcpy(p + bodyOffset, body, bodySize);
    return list;
}

}  // namespace

UINT ILGetSize(PCUIDLIST_RELATIVE list) { return list ? contentSize(list) + kTerminatorSize : 0; }

// One walk for the const and the changeable lists.
template <class List, class Byte>
List nextOf(List list) {
    if (!list) return nullptr;
    auto* p = reinterpret_cast<Byte*>(list);
    const uint16_t cb = sizeAt(p);
    // From the last element this gives a pointer to the terminator, not null; null comes from the
    // terminator itself. Loops therefore test ILIsEmpty too.
    return cb == 0 ? nullptr : reinterpret_cast<List>(p + cb);
}

template <class List, class Byte>
List lastOf(List list) {
    if (!list) return nullptr;
    auto* last = reinterpret_cast<Byte*>(list);
    // last trails p by one element, so it holds the final element's start once p stands on the
    // terminator.
    for (Byte* p = last; sizeAt(p) != 0; p += sizeAt(p)) last = p;
    return reinterpret_cast<List>(last);
}

PUIDLIST_RELATIVE ILGetNext(PUIDLIST_RELATIVE list) { return nextOf<PUIDLIST_RELATIVE, BYTE>(list); }
PCUIDLIST_RELATIVE ILGetNext(PCUIDLIST_RELATIVE list) { return nextOf<PCUIDLIST_RELATIVE, const BYTE>(list); }
PUIDLIST_RELATIVE ILFindLastID(PUIDLIST_RELATIVE list) { return lastOf<PUIDLIST_RELATIVE, BYTE>(list); }
PCUIDLIST_RELATIVE ILFindLastID(PCUIDLIST_RELATIVE list) { return lastOf<PCUIDLIST_RELATIVE, const BYTE>(list); }

BOOL ILRemoveLastID(PUIDLIST_RELATIVE list) {
    if (!list || sizeAt(bytesOf(list)) == 0) return FALSE;
    // The zeroed size becomes the new terminator and the block keeps its length. With elements of
    // 20 and 12 bytes, ILGetSize falls from 34 to 22.
    putSize(reinterpret_cast<BYTE*>(ILFindLastID(list)), 0);
    return TRUE;
}

PIDLIST_ABSOLUTE ILClone(PCUIDLIST_RELATIVE list) {
    if (!list) return nullptr;
    const UINT size = ILGetSize(list);
    auto* copy = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(size));
    if (copy) std::memcpy(copy, list, size);
    return copy;
}

PITEMID_CHILD ILCloneFirst(PCUIDLIST_RELATIVE list) {
    if (!list) return nullptr;
    // An empty list has size 0 here and yields another empty list, not null.
    const UINT cb = sizeAt(bytesOf(list));
    PIDLIST_ABSOLUTE copy = allocList(cb);
    if (copy) std::memcpy(copy, list, cb);
    return copy;
}

PIDLIST_ABSOLUTE ILCombine(PCIDLIST_ABSOLUTE a, PCUIDLIST_RELATIVE b) {
    if (!a && !b) return nullptr;
    // Neither size includes a terminator, so the one from allocList is the only one: 20 and 12
    // give a block of 34 bytes.
    const UINT sa = contentSize(a), sb = contentSize(b);
    PIDLIST_ABSOLUTE list = allocList(sa + sb);
    if (!list) return nullptr;
    auto* p = reinterpret_cast<BYTE*>(list);
    if (sa) std::memcpy(p, a, sa);
    if (sb) std::memcpy(p + sa, b, sb);
    return list;
}

PIDLIST_ABSOLUTE ILAppendID(PIDLIST_ABSOLUTE list, const SHITEMID* id, BOOL append) {
    const UINT sl = contentSize(list);
    const UINT si = id ? id->cb : 0;
    // With list and id both null this is an empty list, which SHCreateDataObject uses when it has
    // no folder.
    PIDLIST_ABSOLUTE out = allocList(sl + si);
    if (out) {
        auto* p = reinterpret_cast<BYTE*>(out);
        if (append) {
            if (sl) std::memcpy(p, list, sl);
            if (si) std::memcpy(p + sl, id, si);
        } else {
            if (si) std::memcpy(p, id, si);
            if (sl) std::memcpy(p + si, list, sl);
        }
    }
    ILFree(list);
    return out;
}

void ILFree(PIDLIST_RELATIVE list) { CoTaskMemFree(list); }

BOOL ILIsEmpty(PCUIDLIST_RELATIVE list) { return !list || sizeAt(bytesOf(list)) == 0; }

BOOL ILIsEqual(PCIDLIST_ABSOLUTE a, PCIDLIST_ABSOLUTE b) {
    // Null equals only null: a null and an empty list differ here, though ILIsEmpty accepts both.
    if (!a || !b) return a == b;
    const UINT sa = ILGetSize(a);
    return sa == ILGetSize(b) && std::memcmp(a, b, sa) == 0;
}

namespace tvshell {

UINT ILGetSizeChecked(PCUIDLIST_RELATIVE list, size_t bytes) {
    if (!list) return 0;
    const BYTE* p = bytesOf(list);
    size_t at = 0;
    // Outside bytes: every size is read only where its two bytes lie inside,
    // and an element must fit before the next size is read.
    while (at + kTerminatorSize <= bytes) {
        const uint16_t cb = sizeAt(p + at);
        if (cb == 0) return static_cast<UINT>(at + kTerminatorSize);
        // The subtraction cannot wrap, as the loop condition keeps at below bytes. One 20-byte
        // element in exactly 20 bytes passes, but then no terminator fits and the result is 0.
        if (cb < kTerminatorSize || cb > bytes - at) return 0;
        at += cb;
    }
    return 0;
}

PIDLIST_ABSOLUTE ilFromBytes(const void* bytes, size_t size) {
    const UINT n = ILGetSizeChecked(static_cast<PCUIDLIST_RELATIVE>(bytes), size);
    if (n == 0) return nullptr;
    auto* copy = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(n));
    // Only the measured bytes are copied, so whatever follows the terminator is dropped.
    if (copy) std::memcpy(copy, bytes, n);
    return copy;
}

std::vector<BYTE> ilBytes(PCUIDLIST_RELATIVE list) {
    const BYTE* p = bytesOf(list);
    return std::vector<BYTE>(p, p + ILGetSize(list));
}

UINT ilCount(PCUIDLIST_RELATIVE list) {
    UINT n = 0;
    for (PCUIDLIST_RELATIVE p = list; p && !ILIsEmpty(p); p = ILGetNext(p)) ++n;
    return n;
}

PCUIDLIST_RELATIVE ilAt(PCUIDLIST_RELATIVE list, UINT index) {
    PCUIDLIST_RELATIVE p = list;
    // The terminator is no element, so an index equal to the count gives null.
    for (UINT i = 0; p && !ILIsEmpty(p); p = ILGetNext(p), ++i)
        if (i == index) return p;
    return nullptr;
}

BYTE ilKind(PCUIDLIST_RELATIVE element) {
    if (ILIsEmpty(element) || sizeAt(bytesOf(element)) < 3) return 0;
    return bytesOf(element)[2];
}

PITEMID_CHILD makeNamedItemId(BYTE kind, const std::string& utf8) {
    if (utf8.size() > kNamedItemTextMax) return nullptr;
    // The longest text fills offsets 4 to 258 and leaves byte 259 as its NUL.
    return makeElement(kNamedItemSize, kind, utf8.data(), utf8.size(), 4);
}

bool readNamedItemId(PCUITEMID_CHILD element, BYTE* kind, std::string* utf8) {
    if (!element || sizeAt(bytesOf(element)) != kNamedItemSize) return false;
    const BYTE* text = bytesOf(element) + 4;
    const void* end = std::memchr(text, 0, kNamedItemSize - 4);
    if (!end) return false;
    if (kind) *kind = bytesOf(element)[2];
    // The text stops at its first NUL, so one stored with a NUL inside reads back shorter.
    if (utf8) utf8->assign(reinterpret_cast<const char*>(text), static_cast<const BYTE*>(end) - text);
    return true;
}

PITEMID_CHILD makeNumericItemId(BYTE kind, int32_t number) {
    const uint32_t u = static_cast<uint32_t>(number);
    // Shifts fix the byte order on any host: -2 is stored as FE FF FF FF.
    const BYTE le[4] = {BYTE(u), BYTE(u >> 8), BYTE(u >> 16), BYTE(u >> 24)};
    return makeElement(kNumericItemSize, kind, le, sizeof le, 4);
}

bool readNumericItemId(PCUITEMID_CHILD element, BYTE* kind, int32_t* number) {
    if (!element || sizeAt(bytesOf(element)) != kNumericItemSize) return false;
    const BYTE* p = bytesOf(element);
    if (kind) *kind = p[2];
    if (number)
        *number =
            static_cast<int32_t>(uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24);
    return true;
}

PITEMID_CHILD makeClassItemId(const GUID& g) {
    BYTE body[16];
    for (int i = 0; i < 4; ++i) body[i] = BYTE(g.Data1 >> (8 * i));
    body[4] = BYTE(g.Data2), body[5] = BYTE(g.Data2 >> 8);
    body[6] = BYTE(g.Data3), body[7] = BYTE(g.Data3 >> 8);
    std::memcpy(body + 8, g.Data4, 8);
    return makeElement(kClassItemSize, kItemKindClass, body, sizeof body, 4);
}

bool readClassItemId(PCUITEMID_CHILD element, GUID* g) {
    // The kind is checked here, while the other two readers hand it back for the caller to judge.
    if (!element || sizeAt(bytesOf(element)) != kClassItemSize || bytesOf(element)[2] != kItemKindClass) return false;
    const BYTE* b = bytesOf(element) + 4;
    if (g) {
        g->Data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        g->Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
        g->Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
        std::memcpy(g->Data4, b + 8, 8);
    }
    return true;
}

}  // namespace tvshell
