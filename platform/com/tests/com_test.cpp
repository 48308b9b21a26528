// The COM core: GUID text, QueryInterface over interface chains, the class
// table's factories and unload answer, the task allocator's count, per-thread
// initialisation, CoCreateInstance and UTF-16 conversion.
#include <gtest/gtest.h>

#include <thread>

#include "com_guid.h"
#include "com_runtime.h"
#include "com_text.h"

using tvcom::ComObject;
using tvcom::ComPtr;

namespace {

// Every test leaves no task-allocated block behind.
class ComTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(0, tvcom::CoTaskMemOutstanding()); }
};

constexpr IID kIidBase = {0x1B8B7D3A, 0x0001, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIidDerived = {0x1B8B7D3A, 0x0002, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIidOther = {0x1B8B7D3A, 0x0003, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClass = {0x1B8B7D3A, 0x0010, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};

struct IBase : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return kIidBase; }
    virtual int base() = 0;
};
struct IDerived : IBase {
    using ComBase = IBase;
    static constexpr const IID& iid() { return kIidDerived; }
    virtual int derived() = 0;
};
struct IOther : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return kIidOther; }
    virtual int other() = 0;
};

int liveThings = 0;
struct Thing : ComObject<IDerived, IOther> {
    Thing() { ++liveThings; }
    ~Thing() override { --liveThings; }
    int base() override { return 1; }
    int derived() override { return 2; }
    int other() override { return 3; }
};

TEST_F(ComTest, GuidTextParsesOnlyTheBracedForm) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"{D440A552-2D01-408F-8271-54B50C4E250D}", true},   {"{d440a552-2d01-408f-8271-54b50c4e250d}", true},
        {"D440A552-2D01-408F-8271-54B50C4E250D", false},     // no braces
        {"{D440A552-2D01-408F-8271-54B50C4E250}", false},    // one digit short
        {"{D440A552-2D01-408F-8271-54B50C4E250DD}", false},  // one digit long
        {"{D440A552-2D01-408F-8271-54B50C4E25XD}", false},   // not hex
        {"{D440A5522-D01-408F-8271-54B50C4E250D}", false},   // dash out of place
        {"{D440A552+2D01-408F-8271-54B50C4E250D}", false},  {"", false},
    };
    for (const auto& c : cases) {
        GUID g = kClass;
        EXPECT_EQ(c.ok, tvcom::parseGuid(c.text, &g)) << c.text;
        if (!c.ok) {
            EXPECT_EQ(kClass, g) << "written on failure: " << c.text;
        }
    }
}

TEST_F(ComTest, GuidTextRoundTripsInUpperCase) {
    GUID g;
    ASSERT_TRUE(tvcom::parseGuid("{d440a552-2d01-408f-8271-54b50c4e250d}", &g));
    EXPECT_EQ(0xD440A552u, g.Data1);
    EXPECT_EQ(0x2D01, g.Data2);
    EXPECT_EQ(0x82, g.Data4[0]);
    EXPECT_EQ(0x0D, g.Data4[7]);
    EXPECT_EQ("{D440A552-2D01-408F-8271-54B50C4E250D}", tvcom::formatGuid(g));
}

TEST_F(ComTest, QueryInterfaceFollowsEachChainAndKeepsOneIdentity) {
    ComPtr<IDerived> d = ComPtr<IDerived>::adopt(new Thing);
    ComPtr<IBase> b;
    ASSERT_EQ(S_OK, d.as(&b));
    EXPECT_EQ(1, b->base());
    ComPtr<IOther> o;
    ASSERT_EQ(S_OK, b.as(&o));
    EXPECT_EQ(3, o->other());
    ComPtr<IUnknown> u1, u2;
    ASSERT_EQ(S_OK, d.as(&u1));
    ASSERT_EQ(S_OK, o.as(&u2));
    EXPECT_EQ(u1.get(), u2.get());
    ComPtr<IClassFactory> none;
    EXPECT_EQ(E_NOINTERFACE, d.as(&none));
    EXPECT_FALSE(none);
    EXPECT_EQ(1, liveThings);
    d.reset(), b.reset(), o.reset(), u1.reset();
    EXPECT_EQ(1, liveThings);
    u2.reset();
    EXPECT_EQ(0, liveThings);
}

TEST_F(ComTest, ModuleKeepsOneFactoryPerClassAndAnswersUnload) {
    tvcom::ComModule module({{kClass, tvcom::createInstance<Thing>}});
    module.install();
    ComPtr<IClassFactory> f1, f2;
    ASSERT_EQ(S_OK, module.getClassObject(kClass, IID_IClassFactory, f1.putVoid()));
    ASSERT_EQ(S_OK, module.getClassObject(kClass, IID_IClassFactory, f2.putVoid()));
    EXPECT_EQ(f1.get(), f2.get());
    ComPtr<IClassFactory> none;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, module.getClassObject(kIidOther, IID_IClassFactory, none.putVoid()));
    EXPECT_FALSE(none);
    EXPECT_EQ(S_OK, module.canUnloadNow()) << "a kept factory does not hold the library";

    ComPtr<IOther> obj;
    ASSERT_EQ(S_OK, f1->CreateInstance(nullptr, kIidOther, obj.putVoid()));
    EXPECT_EQ(3, obj->other());
    EXPECT_EQ(S_FALSE, module.canUnloadNow());
    obj.reset();
    EXPECT_EQ(S_OK, module.canUnloadNow());
    f1->LockServer(TRUE);
    EXPECT_EQ(S_FALSE, module.canUnloadNow());
    f1->LockServer(FALSE);
    EXPECT_EQ(S_OK, module.canUnloadNow());
    IUnknown* outer = f2.get();
    EXPECT_EQ(CLASS_E_NOAGGREGATION, f1->CreateInstance(outer, kIidOther, obj.putVoid()));
}

// A part that may be aggregated, and the whole that aggregates it: the
// whole answers IBase itself and hands IOther to its part.
int liveParts = 0;
struct Part : tvcom::AggregatableObject<IOther> {
    Part() { ++liveParts; }
    ~Part() override { --liveParts; }
    int other() override { return 30; }
};
struct Whole : ComObject<IBase> {
    ComPtr<IUnknown> inner;
    int base() override { return 10; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == kIidOther && inner) return inner->QueryInterface(riid, ppv);
        return ComObject::QueryInterface(riid, ppv);
    }
};

TEST_F(ComTest, FactoryHandsAnOuterObjectOnlyToAggregatableClasses) {
    const CLSID kPlainClass = kClass;
    const CLSID kPartClass = {0x1B8B7D3A, 0x0011, 0x4000, {1, 2, 3, 4, 5, 6, 7, 8}};
    tvcom::ComModule module(
        {{kPlainClass, tvcom::createInstance<Thing>}, {kPartClass, tvcom::createAggregatable<Part>, true}});
    module.install();
    ComPtr<IClassFactory> plain, parts;
    ASSERT_EQ(S_OK, module.getClassObject(kPlainClass, IID_IClassFactory, plain.putVoid()));
    ASSERT_EQ(S_OK, module.getClassObject(kPartClass, IID_IClassFactory, parts.putVoid()));

    ComPtr<Whole> whole = tvcom::makeCom<Whole>();
    IUnknown* outer = whole->identity();
    const struct {
        IClassFactory* factory;
        const IID* iid;
        HRESULT expected;
    } refused[] = {
        {plain.get(), &IID_IUnknown, CLASS_E_NOAGGREGATION},  // the class is not aggregatable
        {parts.get(), &kIidOther, CLASS_E_NOAGGREGATION},     // an aggregating object asks for IUnknown only
    };
    for (const auto& c : refused) {
        ComPtr<IUnknown> none;
        EXPECT_EQ(c.expected, c.factory->CreateInstance(outer, *c.iid, none.putVoid()));
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(0, liveParts);

    ASSERT_EQ(S_OK, parts->CreateInstance(outer, IID_IUnknown, whole->inner.putVoid()));
    EXPECT_EQ(1, liveParts);
    const ULONG before = whole->refCount();
    {
        // The part's interface belongs to the whole: it counts on the whole
        // and leads back to the whole's own interfaces and identity.
        ComPtr<IOther> other;
        ASSERT_EQ(S_OK, whole->QueryInterface(kIidOther, other.putVoid()));
        EXPECT_EQ(30, other->other());
        EXPECT_EQ(before + 1, whole->refCount());
        ComPtr<IBase> base;
        ASSERT_EQ(S_OK, other.as(&base));
        EXPECT_EQ(10, base->base());
        ComPtr<IUnknown> identity;
        ASSERT_EQ(S_OK, other.as(&identity));
        EXPECT_EQ(outer, identity.get());
    }
    EXPECT_EQ(before, whole->refCount());
    whole.reset();  // the whole releases its part with itself
    EXPECT_EQ(0, liveParts);

    // Without an outer object the class is an ordinary one.
    ComPtr<IOther> alone;
    ASSERT_EQ(S_OK, parts->CreateInstance(nullptr, kIidOther, alone.putVoid()));
    EXPECT_EQ(30, alone->other());
    alone.reset();
    EXPECT_EQ(0, liveParts);
}

TEST_F(ComTest, TaskAllocatorCountsLiveBlocks) {
    void* a = CoTaskMemAlloc(16);
    void* b = CoTaskMemAlloc(0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(2, tvcom::CoTaskMemOutstanding());
    a = CoTaskMemRealloc(a, 4096);
    EXPECT_EQ(2, tvcom::CoTaskMemOutstanding());
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    CoTaskMemFree(nullptr);
    LPWSTR copy = nullptr;
    ASSERT_EQ(S_OK, SHStrDupW(u"Tavela", &copy));
    EXPECT_EQ(std::u16string(u"Tavela"), copy);
    EXPECT_EQ(1, tvcom::CoTaskMemOutstanding());
    CoTaskMemFree(copy);
    EXPECT_EQ(E_INVALIDARG, SHStrDupW(nullptr, &copy));
    EXPECT_EQ(nullptr, copy);
}

TEST_F(ComTest, InitialisationIsCountedPerThread) {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_EQ(2, tvcom::coInitCount());
    int other = -1;
    std::thread([&] {
        other = tvcom::coInitCount();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
    }).join();
    EXPECT_EQ(0, other);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is ignored
    EXPECT_EQ(0, tvcom::coInitCount());
}

TEST_F(ComTest, CreateInstanceFindsOnlyRegisteredClasses) {
    ComPtr<IOther> obj;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kIidOther, obj.putVoid()));
    tvcom::ComModule module({{kClass, tvcom::createInstance<Thing>}});
    ComPtr<IUnknown> factory;
    ASSERT_EQ(S_OK, module.getClassObject(kClass, IID_IUnknown, factory.putVoid()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(kClass, factory.get(), CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie));
    ASSERT_EQ(S_OK, CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kIidOther, obj.putVoid()));
    EXPECT_EQ(3, obj->other());
    obj.reset();
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
    EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(cookie));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kIidOther, obj.putVoid()));
}

TEST_F(ComTest, TextConversionKeepsEveryNameWhole) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } both[] = {
        {"", u""},
        {"abc", u"abc"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        // A pair whose low half lies where kept bytes go is a character.
        {"\xF0\x90\x82\x80", u"\U00010080"},
    };
    for (const auto& c : both) {
        EXPECT_EQ(c.utf16, tvcom::utf8ToUtf16(c.utf8)) << c.utf8;
        EXPECT_EQ(c.utf8, tvcom::utf16ToUtf8(c.utf16)) << c.utf8;
        EXPECT_EQ(c.utf8, tvcom::shownText(c.utf8));
    }
    // Bytes that are no UTF-8 go over as lone surrogates and come back as
    // the same bytes.
    const struct {
        const char* what;
        std::string bytes;
        std::u16string utf16;
        std::string shown;
    } kept[] = {
        {"two bytes no lead can start", "\xFF\xFE", {0xDCFF, 0xDCFE}, "\\xFF\\xFE"},
        {"amid a name",
         "a\xFF"
         "b.txt",
         {u'a', 0xDCFF, u'b', u'.', u't', u'x', u't'},
         "a\\xFFb.txt"},
        {"cut short", "\xC3", {0xDCC3}, "\\xC3"},
        {"cut short before a letter", "\xF0\x9F\x98z", {0xDCF0, 0xDC9F, 0xDC98, u'z'}, "\\xF0\\x9F\\x98z"},
        {"overlong slash", "\xC0\xAF", {0xDCC0, 0xDCAF}, "\\xC0\\xAF"},
        {"a surrogate code point", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}, "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}, "\\xF4\\x90\\x80\\x80"},
        {"a lone continuation after a character",
         "\xC3\xA9\xA9",
         {0x00E9, 0xDCA9},
         "\xC3\xA9"
         "\\xA9"},
    };
    for (const auto& c : kept) {
        EXPECT_EQ(c.utf16, tvcom::utf8ToUtf16(c.bytes)) << c.what;
        EXPECT_EQ(c.bytes, tvcom::utf16ToUtf8(c.utf16)) << c.what;
        EXPECT_EQ(c.bytes, tvcom::utf16ToUtf8(tvcom::utf8ToUtf16(c.bytes))) << c.what;
        EXPECT_EQ(c.shown, tvcom::shownText(c.bytes)) << c.what;
    }
    // Lone surrogates that were there before: only the kept-byte range
    // names a byte; the rest name none, and none becomes a plain character.
    const struct {
        const char* what;
        std::u16string utf16;
        std::string utf8;
    } lone[] = {
        {"a high one between letters",
         {u'a', 0xD800, u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"a high one at the end", {u'x', 0xDBFF}, "x\xEF\xBF\xBD"},
        {"a low one below the kept bytes", {0xDC00}, "\xEF\xBF\xBD"},
        {"a low one that would be a slash",
         {u'a', 0xDC2F, u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"the first kept byte", {0xDC80}, "\x80"},
        {"the last kept byte", {0xDCFF}, "\xFF"},
    };
    for (const auto& c : lone) EXPECT_EQ(c.utf8, tvcom::utf16ToUtf8(c.utf16)) << c.what;
    EXPECT_EQ("", tvcom::utf16ToUtf8(static_cast<const WCHAR*>(nullptr)));
}

}  // namespace
