// The property system: comparison of values across kinds, the memory
// store's order and states, the description table and display formatting;
// bind contexts, and what shell items bind to through the desktop.
#include <cstring>

#include "TaskMemFixture.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_nsapi.h"
#include "shell_propsys.h"

using tvcom::ComPtr;

namespace {

using Value = tvshell::ScopedPropVariant;

// The helpers in this group hand a new value to the caller. CompareTable keeps them as pointers in
// its rows and deletes both sides after comparing them.
Value* text(const char* s) {
    auto* v = new Value;
    tvshell::propVariantFromUtf8(s, &v->v);
    return v;
}
Value* i4(LONG n) {
    auto* v = new Value;
    InitPropVariantFromInt32(n, &v->v);
    return v;
}
Value* ui4(ULONG n) {
    auto* v = new Value;
    InitPropVariantFromUInt32(n, &v->v);
    return v;
}
// A value nobody set; the table places it before both a number and a text.
Value* empty() { return new Value; }

class PropSysTest : public TaskMemTest {};

TEST_F(PropSysTest, CompareTable) {
    const struct {
        // Numbers of different signedness are ordered by their value: 0xFFFFFFFF is 4294967295 and
        // so lies above 7, where a signed reading would make it -1 and put it below.
        Value* a;
        Value* b;
        int ordinal;  // with PVCF_USESTRCMP
        // Without the flag letter case is folded, so "B" comes after "a" and the result is 1. With
        // it the character codes decide, 0x42 against 0x61, which gives -1.
        int folded;   // without
    } cases[] = {
        {empty(), empty(), 0, 0},           {empty(), i4(-5), -1, -1},
        {text("a"), empty(), 1, 1},         {i4(-1), ui4(1), -1, -1},  // by value, not by bits
        {ui4(0xFFFFFFFF), i4(7), 1, 1},     {i4(3), i4(3), 0, 0},
        {text("B"), text("a"), -1, 1},  // ordinal: 'B' < 'a'
        {text("abc"), text("abd"), -1, -1}, {text("ab"), text("abc"), -1, -1},
        {text("same"), text("same"), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ordinal, PropVariantCompareEx(c.a->v, c.b->v, PVCU_DEFAULT, PVCF_USESTRCMP))
            << tvshell::propVariantToUtf8(c.a->v) << " vs " << tvshell::propVariantToUtf8(c.b->v);
        EXPECT_EQ(c.folded, PropVariantCompareEx(c.a->v, c.b->v, PVCU_DEFAULT, PVCF_DEFAULT));
        // Swapping the operands must turn the sign round. The plain negation works because the
        // results are exactly -1, 0 or 1, not just some negative or positive number.
        EXPECT_EQ(-c.ordinal, PropVariantCompareEx(c.b->v, c.a->v, PVCU_DEFAULT, PVCF_USESTRCMP));
        // The rows hold bare pointers, so nothing else frees them; a text value left behind would
        // show up in the block count at TearDown.
        delete c.a;
        delete c.b;
    }
}

TEST_F(PropSysTest, BuffersCopyCompareAndFree) {
    const BYTE bytes[3] = {1, 2, 3};
    Value a, b, c;
    ASSERT_EQ(S_OK, InitPropVariantFromBuffer(bytes, 3, &a.v));
    ASSERT_EQ(S_OK, PropVariantCopy(&b.v, &a.v));
    // Each value frees its own bytes when it goes out of scope, so the copy must not share the
    // buffer; only the contents are equal.
    EXPECT_NE(a.v.caub.pElems, b.v.caub.pElems);
    EXPECT_EQ(0, PropVariantCompareEx(a.v, b.v, PVCU_DEFAULT, PVCF_USESTRCMP));
    ASSERT_EQ(S_OK, InitPropVariantFromBuffer(bytes, 2, &c.v));
    // The two buffers agree in their first two bytes, and the longer one then counts as greater.
    EXPECT_EQ(1, PropVariantCompareEx(a.v, c.v, PVCU_DEFAULT, PVCF_USESTRCMP));
}

TEST_F(PropSysTest, MemoryStoreKeepsInsertionOrderValuesAndStates) {
    ComPtr<tvshell::IPropertyStoreCache> store;
    ASSERT_EQ(S_OK, PSCreateMemoryPropertyStore(IID_IPropertyStoreCache, store.putVoid()));
    Value name, size, again;
    tvshell::propVariantFromUtf8("n", &name.v);
    InitPropVariantFromInt64(10, &size.v);
    ASSERT_EQ(S_OK, store->SetValue(PKEY_Size, size.v));
    // The name goes in second and read-only. The plain SetValue below still replaces it: the value
    // becomes "m", the state becomes PSC_DIRTY, and the key stays at index 1 without a second
    // entry.
    ASSERT_EQ(S_OK, store->SetValueAndState(PKEY_ItemNameDisplay, &name.v, PSC_READONLY));
    tvshell::propVariantFromUtf8("m", &again.v);
    ASSERT_EQ(S_OK, store->SetValue(PKEY_ItemNameDisplay, again.v));  // keeps its place
    DWORD count = 0;
    ASSERT_EQ(S_OK, store->GetCount(&count));
    ASSERT_EQ(2u, count);
    PROPERTYKEY key;
    ASSERT_EQ(S_OK, store->GetAt(0, &key));
    EXPECT_TRUE(key == PKEY_Size);
    ASSERT_EQ(S_OK, store->GetAt(1, &key));
    EXPECT_TRUE(key == PKEY_ItemNameDisplay);
    // Valid indexes end at count - 1, so index 2 of a store with two entries is refused.
    EXPECT_EQ(E_INVALIDARG, store->GetAt(2, &key));
    const struct {
        PROPERTYKEY key;
        PSC_STATE state;
        std::string value;
    } cases[] = {
        {PKEY_Size, PSC_DIRTY, "10"}, {PKEY_ItemNameDisplay, PSC_DIRTY, "m"}, {PKEY_Kind, PSC_NOTINSOURCE, ""}};
    for (const auto& c : cases) {
        // Starts at a value that no row expects, so a call that reported success without writing
        // the state would be noticed.
        PSC_STATE state = -1;
        ASSERT_EQ(S_OK, store->GetState(c.key, &state));
        EXPECT_EQ(c.state, state);
        Value v;
        // A key that was never set is not an error: PKEY_Kind gives S_OK with an empty value, and
        // only its state tells that it is absent.
        ASSERT_EQ(S_OK, store->GetValue(c.key, &v.v));
        EXPECT_EQ(c.value, tvshell::propVariantToUtf8(v.v));
    }
    ComPtr<IPropertyStore> plain;
    EXPECT_EQ(S_OK, store.as(&plain));
}

TEST_F(PropSysTest, DescriptionsFromTheTable) {
    ComPtr<IPropertyDescription> d;
    ASSERT_EQ(S_OK, PSGetPropertyDescription(PKEY_Size, IID_IPropertyDescription, d.putVoid()));
    LPWSTR name = nullptr;
    ASSERT_EQ(S_OK, d->GetDisplayName(&name));
    EXPECT_EQ("Size", tvcom::utf16ToUtf8(name));
    // The name is a task-allocated block that the caller owns, and TearDown counts it.
    CoTaskMemFree(name);
    PROPDESC_VIEW_FLAGS flags = 0;
    ASSERT_EQ(S_OK, d->GetViewFlags(&flags));
    EXPECT_EQ(PDVF_RIGHTALIGN, flags);
    ASSERT_EQ(S_OK, PSGetPropertyDescription(PKEY_SFGAOFlags, IID_IPropertyDescription, d.putVoid()));
    // This key has a description but no display name. The failing call must also set the pointer
    // to null, since it still holds the address of the block freed above.
    EXPECT_EQ(E_FAIL, d->GetDisplayName(&name));
    EXPECT_EQ(nullptr, name);
    // Unlike the key before it, this one has no description at all, so the lookup itself fails.
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, PSGetPropertyDescription(PKEY_FindData, IID_IPropertyDescription, d.putVoid()));
}

TEST_F(PropSysTest, FormatForDisplayRules) {
    Value t, n, b, ft, e, buf;
    tvshell::propVariantFromUtf8("text", &t.v);
    InitPropVariantFromInt32(-42, &n.v);
    InitPropVariantFromBoolean(TRUE, &b.v);
    // 2024-01-02 03:04 UTC in 100-ns units since 1601.
    const FILETIME when = tvshell::fileTimeFromValue((1704164640ULL + 11644473600ULL) * 10000000ULL);
    InitPropVariantFromFileTime(&when, &ft.v);
    // The content does not matter here: a buffer is shown by its length alone.
    const BYTE bytes[20] = {};
    InitPropVariantFromBuffer(bytes, 20, &buf.v);
    const struct {
        const PROPVARIANT* v;
        std::string shown;
    } cases[] = {{&t.v, "text"}, {&n.v, "-42"},       {&b.v, "Yes"}, {&ft.v, "2024-01-02 03:04"},
                 {&e.v, ""},     {&buf.v, "20 bytes"}};
    for (const auto& c : cases) {
        WCHAR out[64];
        // This key brings no unit of its own, so the kind of the value decides how it is shown.
        ASSERT_EQ(S_OK, PSFormatForDisplay(PKEY_ItemNameDisplay, *c.v, PDFF_DEFAULT, out, 64));
        EXPECT_EQ(c.shown, tvcom::utf16ToUtf8(out));
    }
    WCHAR small[3];
    // Three places hold "te" and the terminator. A text that does not fit is cut and still
    // answered with S_OK.
    ASSERT_EQ(S_OK, PSFormatForDisplay(PKEY_ItemNameDisplay, t.v, PDFF_DEFAULT, small, 3));
    EXPECT_EQ("te", tvcom::utf16ToUtf8(small));
    // With no room even for the terminator the call is refused instead of reporting an empty text.
    EXPECT_EQ(E_INVALIDARG, PSFormatForDisplay(PKEY_ItemNameDisplay, t.v, PDFF_DEFAULT, small, 0));
}

TEST_F(PropSysTest, SizesAndSpaceAreShownInTheirUnits) {
    const struct {
        // The key selects the size form: 1536 is "1.50 KB" as a size and plain "1536" under a
        // display name.
        PROPERTYKEY key;
        LONGLONG bytes;
        // Digits are cut, not rounded: one byte short of 1 GB is 1023.99 MB and shows as "1023
        // MB". Small counts of a unit get two decimals, 3 * 2^29 bytes being "1.50 GB", while 750
        // MB has none. Terabytes are not carried on to a larger unit, hence "2048 TB".
        std::string shown;
    } cases[] = {
        {PKEY_Size, 0, "0 bytes"},
        {PKEY_Size, 1023, "1023 bytes"},
        {PKEY_Size, 1024, "1.00 KB"},
        {PKEY_Size, 1536, "1.50 KB"},
        {PKEY_FreeSpace, 750LL << 20, "750 MB"},
        {PKEY_Capacity, (1LL << 30) - 1, "1023 MB"},
        {PKEY_UsedSpace, 3LL << 29, "1.50 GB"},
        {PKEY_Capacity, 5LL << 40, "5.00 TB"},
        {PKEY_Capacity, 2048LL << 40, "2048 TB"},
        // Other keys keep their numbers.
        {PKEY_ItemNameDisplay, 1536, "1536"},
        {PKEY_FileAttributes, 1024, "1024"},
    };
    for (const auto& c : cases) {
        tvshell::ScopedPropVariant v;
        InitPropVariantFromInt64(c.bytes, &v.v);
        WCHAR out[64];
        ASSERT_EQ(S_OK, PSFormatForDisplay(c.key, v.v, PDFF_DEFAULT, out, 64));
        EXPECT_EQ(c.shown, tvcom::utf16ToUtf8(out)) << c.bytes;
    }
    // A negative count is no size.
    tvshell::ScopedPropVariant negative;
    // The size form needs a count that is not negative as well as the right key; otherwise the
    // plain number is shown.
    InitPropVariantFromInt32(-5, &negative.v);
    WCHAR out[64];
    ASSERT_EQ(S_OK, PSFormatForDisplay(PKEY_Size, negative.v, PDFF_DEFAULT, out, 64));
    EXPECT_EQ("-5", tvcom::utf16ToUtf8(out));
}

// The namespace side of binding is the framework's tests' (a real root
// folder); here the desktop's own answers.
TEST_F(PropSysTest, ShellItemsBindThroughTheDesktop) {
    // A list with no elements stands for the desktop itself, which is why the item made from it
    // has no parent to give.
    PIDLIST_ABSOLUTE desktopList = ILAppendID(nullptr, nullptr, TRUE);
    ComPtr<IShellItem> desktop;
    ASSERT_EQ(S_OK, SHCreateItemFromIDList(desktopList, IID_IShellItem, desktop.putVoid()));
    ComPtr<IShellItem> parent;
    EXPECT_EQ(MK_E_NOOBJECT, desktop->GetParent(parent.put()));
    ComPtr<IShellFolder> folder;
    ASSERT_EQ(S_OK, desktop->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, folder.putVoid()));
    // An ordinary folder: no view object of a namespace.
    void* view = nullptr;
    EXPECT_EQ(E_NOINTERFACE, folder->CreateViewObject(nullptr, IID_IShellFolder, &view));
    ComPtr<IUnknown> store;
    EXPECT_EQ(E_NOINTERFACE, desktop->BindToHandler(nullptr, BHID_PropertyStore, IID_IPropertyStore, store.putVoid()));
    // An interface id is passed where a handler id belongs; that gets E_NOTIMPL, while the request
    // for a property store above gets E_NOINTERFACE.
    EXPECT_EQ(E_NOTIMPL, desktop->BindToHandler(nullptr, IID_IStream, IID_IStream, store.putVoid()));

    const GUID nobody = {0x0BADC0DE, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    PIDLIST_ABSOLUTE unregistered = tvshell::makeClassItemId(nobody);
    PITEMID_CHILD named = tvshell::makeNamedItemId(kItemKindFolder, "A");
    // Combining builds a new list from copies of both, so all three are freed separately at the
    // end.
    PIDLIST_ABSOLUTE below = ILCombine(unregistered, named);
    const struct {
        const char* what;
        PIDLIST_ABSOLUTE list;
        HRESULT hr;
    } cases[] = {
        {"a class nobody registered", unregistered, REGDB_E_CLASSNOTREG},
        {"a named element on the desktop", named, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        ComPtr<IShellItem> item;
        // Making an item does not check what its list leads to: both rows succeed here, and the
        // error appears only when the item is bound to a folder.
        ASSERT_EQ(S_OK, SHCreateItemFromIDList(c.list, IID_IShellItem, item.putVoid()));
        ComPtr<IShellFolder> bound;
        EXPECT_EQ(c.hr, item->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, bound.putVoid())) << c.what;
        EXPECT_FALSE(bound) << c.what;
    }
    // The parent of an item is the list without its last element.
    ComPtr<IShellItem> deep, up;
    ASSERT_EQ(S_OK, SHCreateItemFromIDList(below, IID_IShellItem, deep.putVoid()));
    // Finding the parent needs no binding, so it succeeds although the class in the list is not
    // registered.
    ASSERT_EQ(S_OK, deep->GetParent(up.put()));
    PIDLIST_ABSOLUTE upList = nullptr;
    // The list handed back belongs to the caller and is freed below.
    ASSERT_EQ(S_OK, SHGetIDListFromObject(up.get(), &upList));
    EXPECT_TRUE(ILIsEqual(unregistered, upList));
    ILFree(upList);
    ILFree(below);
    ILFree(named);
    ILFree(unregistered);
    ILFree(desktopList);
}

TEST_F(PropSysTest, BindContextKeepsOptionsAndObjects) {
    ComPtr<IBindCtx> bind;
    ASSERT_EQ(S_OK, CreateBindCtx(0, bind.put()));
    // The first field is the structure's own size, which has to be filled in before the structure
    // is passed either way.
    BIND_OPTS opts{sizeof(BIND_OPTS), 0, STGM_CREATE, 0};
    ASSERT_EQ(S_OK, bind->SetBindOptions(&opts));
    // The mode starts at 0, so STGM_CREATE can only have come from the context.
    BIND_OPTS read{sizeof(BIND_OPTS), 0, 0, 0};
    ASSERT_EQ(S_OK, bind->GetBindOptions(&read));
    EXPECT_EQ(STGM_CREATE, read.grfMode);
    ComPtr<IBindCtx> other;
    ASSERT_EQ(S_OK, CreateBindCtx(0, other.put()));
    // The context takes any object under a name; a second bind context serves here simply because
    // it is one at hand.
    ASSERT_EQ(S_OK, bind->RegisterObjectParam(u"Key", other.get()));
    ComPtr<IUnknown> found;
    EXPECT_EQ(S_OK, bind->GetObjectParam(u"Key", found.put()));
    EXPECT_EQ(E_FAIL, bind->GetObjectParam(u"Other", found.put()));
    EXPECT_EQ(S_OK, bind->RevokeObjectParam(u"Key"));
    // After the revocation the name is as unknown as one that was never registered, and gets the
    // same E_FAIL.
    EXPECT_EQ(E_FAIL, bind->GetObjectParam(u"Key", found.put()));
}

}  // namespace
