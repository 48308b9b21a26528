// Item-id lists byte by byte: the two element layouts, appending, combining,
// cloning, removing and finding elements, the checked size of outside
// bytes, and property values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TaskMemFixture.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_prop.h"

namespace {

using Bytes = std::vector<BYTE>;
using tvshell::ilBytes;

// A list owned by the test.
struct List {
    // Freed by the destructor. It may be null, as after ilFromBytes refuses its input.
    PIDLIST_ABSOLUTE p;
    explicit List(PIDLIST_ABSOLUTE list) : p(list) {}
    ~List() { ILFree(p); }
    // A copy would free the same list a second time.
    List(const List&) = delete;
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

class IdList : public TaskMemTest {};

TEST_F(IdList, NumericElementAppendedOntoEmptyList) {
    PITEMID_CHILD e = tvshell::makeNumericItemId(0xC9, 7);
    // The inner call, given neither list nor element, makes an empty list of just the two-byte
    // terminator. The outer call takes that list over but copies the element, which is why e is
    // freed separately.
    List list(ILAppendID(ILAppendID(nullptr, nullptr, TRUE), &e->mkid, TRUE));
    ILFree(e);
    // The size 0x0C covers 12 bytes: two of size, the kind, a zero, the number in four
    // little-endian bytes and four zero bytes. The last two bytes are the list's terminator, 14 in
    // all.
    const Bytes expected = {0x0C, 0x00, 0xC9, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(expected, ilBytes(list.p));
    BYTE kind = 0;
    int32_t n = 0;
    ASSERT_TRUE(tvshell::readNumericItemId(list.p, &kind, &n));
    EXPECT_EQ(0xC9, kind);
    EXPECT_EQ(7, n);
    List negative(tvshell::makeNumericItemId(0xCA, -2));
    const Bytes bytes = ilBytes(negative.p);
    // The number sits at offset 4 of the element; -2 in two's complement, low byte first, is FE FF
    // FF FF.
    EXPECT_EQ((Bytes{0xFE, 0xFF, 0xFF, 0xFF}), Bytes(bytes.begin() + 4, bytes.begin() + 8));
}

TEST_F(IdList, NamedElementIsSizeKindZeroTextAndPadding) {
    List list(tvshell::makeNamedItemId(0xC1, "42"));
    // The size 0x0104 is 260: four leading bytes and a text field of 256. "42" fills two of those
    // and zeros the other 254; with the terminator the list is 262 bytes.
    const Bytes expected = concat({{0x04, 0x01, 0xC1, 0x00, 0x34, 0x32}, Bytes(254, 0), {0x00, 0x00}});
    EXPECT_EQ(expected, ilBytes(list.p));
    BYTE kind = 0;
    std::string text;
    ASSERT_TRUE(tvshell::readNamedItemId(list.p, &kind, &text));
    EXPECT_EQ(0xC1, kind);
    EXPECT_EQ("42", text);
}

TEST_F(IdList, NamedElementTextLimits) {
    List longest(tvshell::makeNamedItemId(kItemKindFile, std::string(255, 'x')));
    ASSERT_TRUE(longest.p);
    std::string text;
    ASSERT_TRUE(tvshell::readNamedItemId(longest.p, nullptr, &text));
    EXPECT_EQ(std::string(255, 'x'), text);
    // The 256-byte field must keep one byte for the NUL, so 255 bytes of text are the most it
    // takes; one more gives null, not a shortened name.
    EXPECT_EQ(nullptr, tvshell::makeNamedItemId(kItemKindFile, std::string(256, 'x')));

    // A 260-byte element whose 256 text bytes hold no NUL is not read.
    Bytes noNul = concat({{0x04, 0x01, 0xC3, 0x00}, Bytes(256, 'y'), {0x00, 0x00}});
    EXPECT_FALSE(tvshell::readNamedItemId(reinterpret_cast<PCUITEMID_CHILD>(noNul.data()), nullptr, &text));
    // Another size is not a named element.
    List numeric(tvshell::makeNumericItemId(0xC9, 1));
    // A numeric element is 12 bytes long, not 260, and the size alone is enough to refuse it.
    EXPECT_FALSE(tvshell::readNamedItemId(numeric.p, nullptr, &text));
}

TEST_F(IdList, CombineCloneRemoveAndFindRoundTrip) {
    // Lists of 0 to 3 elements of both layouts, combined in every pair.
    auto make = [](int n) {
        PIDLIST_ABSOLUTE list = ILAppendID(nullptr, nullptr, TRUE);
        for (int i = 0; i < n; ++i) {
            // Even positions get the 260-byte layout and odd ones the 12-byte layout, so the walks
            // below must step by each element's own size.
            PITEMID_CHILD e = i % 2 ? tvshell::makeNumericItemId(0xCA, i)
                                    : tvshell::makeNamedItemId(kItemKindFolder, "f" + std::to_string(i));
            // The old list is taken over by the call, so only the returned pointer may be used
            // from here on.
            list = ILAppendID(list, &e->mkid, TRUE);
            ILFree(e);
        }
        return list;
    };
    for (int na = 0; na <= 3; ++na) {
        for (int nb = 0; nb <= 3; ++nb) {
            SCOPED_TRACE(std::to_string(na) + "+" + std::to_string(nb));
            List a(make(na)), b(make(nb));
            List c(ILCombine(a.p, b.p));
            EXPECT_EQ(static_cast<UINT>(na + nb), tvshell::ilCount(c.p));
            // Both inputs end in a two-byte terminator and the result keeps one, hence the minus
            // 2. With one and two elements: 262 + 274 - 2 = 534 bytes.
            EXPECT_EQ(ILGetSize(a.p) + ILGetSize(b.p) - 2, ILGetSize(c.p));

            List clone(ILClone(c.p));
            EXPECT_TRUE(ILIsEqual(c.p, clone.p));
            EXPECT_NE(c.p, clone.p);

            List first(ILCloneFirst(c.p));
            // The first element of an empty list is again an empty list, not null.
            EXPECT_EQ(na + nb > 0 ? 1u : 0u, tvshell::ilCount(first.p));
            if (na + nb > 0) {
                EXPECT_EQ(0, std::memcmp(first.p, c.p, c.p->mkid.cb));
            }

            if (nb > 0) {
                PCUIDLIST_RELATIVE last = ILFindLastID(static_cast<PCUIDLIST_RELATIVE>(c.p));
                PCUIDLIST_RELATIVE lastOfB = ILFindLastID(static_cast<PCUIDLIST_RELATIVE>(b.p));
                // The sizes must agree before the bytes are compared, or the comparison could read
                // past the shorter element. The failed assertion leaves the test before that.
                ASSERT_EQ(last->mkid.cb, lastOfB->mkid.cb);
                EXPECT_EQ(0, std::memcmp(last, lastOfB, last->mkid.cb));
            }
            // Removing works in place, so it is done on the clone. Taking off b's elements must
            // leave exactly a, and taking off a's an empty list, from which a further removal
            // reports false and changes nothing.
            for (int i = 0; i < nb; ++i) EXPECT_TRUE(ILRemoveLastID(clone.p));
            EXPECT_TRUE(ILIsEqual(a.p, clone.p));
            for (int i = 0; i < na; ++i) EXPECT_TRUE(ILRemoveLastID(clone.p));
            EXPECT_FALSE(ILRemoveLastID(clone.p));
            EXPECT_TRUE(ILIsEmpty(clone.p));
        }
    }
}

TEST_F(IdList, AppendTakesOverTheListAndCanPrepend) {
    List first(tvshell::makeNamedItemId(kItemKindFolder, "a"));
    PITEMID_CHILD second = tvshell::makeNumericItemId(0xC9, 3);
    // FALSE puts the element in front: the numeric one becomes first and the folder second. Since
    // a clone is handed in, the original still belongs to its holder.
    PIDLIST_ABSOLUTE list = ILAppendID(ILClone(first.p), &second->mkid, FALSE);  // the clone is freed inside
    EXPECT_EQ(0xC9, tvshell::ilKind(list));
    EXPECT_EQ(kItemKindFolder, tvshell::ilKind(ILGetNext(static_cast<PCUIDLIST_RELATIVE>(list))));
    ILFree(second);
    ILFree(list);
}

TEST_F(IdList, CheckedSizeNeverReadsPastTheBytes) {
    List named(tvshell::makeNamedItemId(kItemKindFile, "x"));
    const Bytes good = ilBytes(named.p);
    const struct {
        const char* name;
        Bytes bytes;
        size_t given;  // how many bytes the caller says it has
        // The size with its terminator, 260 + 2 = 262 for the good list, without counting spare
        // bytes; 0 means refused. A size counts its own two bytes, so 1 could not even cover
        // itself. In the row without a terminator the single element uses up all 4 bytes.
        UINT size;
    } cases[] = {
        {"well formed", good, good.size(), 262},
        {"spare bytes after it", concat({good, {1, 2, 3}}), good.size() + 3, 262},
        {"terminator cut off", good, good.size() - 1, 0},
        {"element runs past", good, 100, 0},
        {"only a terminator", {0, 0}, 2, 2},
        {"one byte", {0}, 1, 0},
        {"nothing", {}, 0, 0},
        {"size below two", {1, 0, 0, 0}, 4, 0},
        {"size 0xFFFF", {0xFF, 0xFF, 0, 0}, 4, 0},
        {"no terminator", {4, 0, 0xC2, 0}, 4, 0},
    };
    for (const auto& c : cases) {
        // The bytes live in a buffer of exactly the given size, so a read past
        // it is a fault the sanitizer build reports.
        std::vector<BYTE> exact(c.bytes.begin(), c.bytes.begin() + std::min(c.given, c.bytes.size()));
        EXPECT_EQ(c.size, tvshell::ILGetSizeChecked(reinterpret_cast<PCUIDLIST_RELATIVE>(exact.data()), exact.size()))
            << c.name;
        // Copying from outside bytes follows the same check: null exactly where the checked size
        // is 0.
        List copy(tvshell::ilFromBytes(exact.data(), exact.size()));
        EXPECT_EQ(c.size != 0, copy.p != nullptr) << c.name;
    }
}

TEST_F(IdList, ClassElementKeepsTheClassId) {
    const GUID root = {0xD440A552, 0x2D01, 0x408F, {0x82, 0x71, 0x54, 0xB5, 0x0C, 0x4E, 0x25, 0x0D}};
    List list(tvshell::makeClassItemId(root));
    const Bytes bytes = ilBytes(list.p);
    // Four leading bytes and the 16 of the class id make the element 20 bytes, 0x14; the
    // terminator brings the list to 22.
    ASSERT_EQ(22u, bytes.size());
    // The first field of the id is stored low byte first, so 0xD440A552 appears as 52 A5 40 D4.
    EXPECT_EQ((Bytes{0x14, 0x00, 0x1F, 0x00, 0x52, 0xA5, 0x40, 0xD4}), Bytes(bytes.begin(), bytes.begin() + 8));
    GUID back;
    ASSERT_TRUE(tvshell::readClassItemId(list.p, &back));
    EXPECT_EQ(root, back);
}

TEST_F(IdList, PropertyValuesOwnTheirText) {
    PROPVARIANT v;
    ASSERT_EQ(S_OK, tvshell::propVariantFromUtf8("Größe", &v));
    EXPECT_EQ(VT_LPWSTR, v.vt);
    EXPECT_EQ(1, tvcom::CoTaskMemOutstanding());
    PROPVARIANT copy;
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &v));
    // The copy has a text block of its own. Were it shared, clearing the first value would leave
    // the copy pointing at freed memory, and clearing both would free the block twice.
    EXPECT_NE(v.pwszVal, copy.pwszVal);
    EXPECT_EQ("Größe", tvshell::propVariantToUtf8(copy));
    PropVariantClear(&v);
    PropVariantClear(&copy);
    // Clearing also resets the kind, so the value no longer claims to hold text.
    EXPECT_EQ(VT_EMPTY, copy.vt);

    const struct {
        // Lambdas that capture nothing convert to this plain function pointer, which lets one
        // table hold them all.
        HRESULT (*make)(PROPVARIANT*);
        VARTYPE vt;
        const char* text;
    } cases[] = {
        {[](PROPVARIANT* p) { return InitPropVariantFromInt32(-5, p); }, VT_I4, "-5"},
        {[](PROPVARIANT* p) { return InitPropVariantFromInt64(1LL << 40, p); }, VT_I8, "1099511627776"},
        {[](PROPVARIANT* p) { return InitPropVariantFromBoolean(TRUE, p); }, VT_BOOL, "true"},
        {[](PROPVARIANT* p) {
             const FILETIME t = tvshell::fileTimeFromValue(116444736000000000ULL);
             return InitPropVariantFromFileTime(&t, p);
         },
         VT_FILETIME, "116444736000000000"},
    };
    for (const auto& c : cases) {
        PROPVARIANT p;
        ASSERT_EQ(S_OK, c.make(&p));
        EXPECT_EQ(c.vt, p.vt);
        // This is the raw text of a value, not its display form: a file time comes out as its
        // count of units and a boolean as "true".
        EXPECT_EQ(c.text, tvshell::propVariantToUtf8(p));
        PropVariantClear(&p);
    }
}

}  // namespace
