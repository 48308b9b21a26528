// The framework's costs beside plain references measured in the same run:
// ids per second from EnumChildren to Next(100) over 100k children beside a
// mutex-guarded append plus a 260-byte copy; std::sort of 10k children
// through CompareIDs beside a map compare; GetDisplayNameOf (64 KiB name
// buffer) beside a right-sized string; GetData(CF_HDROP) beside two mkdir
// calls. Built with everything else, never run by ctest.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "../tests/NseMemTree.h"
#include "DataObject.h"
#include "PairedBench.h"
#include "TempDir.h"
#include "com_runtime.h"

using tvcom::ComPtr;

namespace {

constexpr int kChildren = 100000;
constexpr int kSorted = 10000;
// 100000 children fill exactly 1000 batches, so an enumeration ends with one further call that
// fetches nothing.
constexpr ULONG kBatch = 100;

// The six padded digits make text order equal number order and let NumberFolder::GenerateChild
// read the number back from the end of the name. Numbers must stay below 1000000: 1234567 would be
// read back as 234567.
std::string nameOf(int32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "item-%06d", n);
    return buf;
}

// A child of the numbered folder.
class NumberItem : public nsetest::MemItem {
public:
    // The MemItem base gets no node, so its methods that read node_ must not run on this item. If
    // the framework comes to call another of them, it needs an override here first.
    NumberItem(int32_t n, CShellFolder* f, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns)
        : MemItem(nullptr, f, parent, id, owns), n_(n) {}
    BYTE GetItemType() override { return nsetest::kFileKind; }
    SFGAOF GetSFGAOF(SFGAOF) override { return SFGAO_STREAM; }
    void GetFindData(WIN32_FIND_DATAW* fd) override {
        *fd = WIN32_FIND_DATAW{};
        fd->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        const std::u16string n = tvcom::utf8ToUtf16(nameOf(n_));
        // Copies no terminator: the record was zeroed above, and the name's 11 characters leave
        // zeros behind them.
        n.copy(fd->cFileName, n.size());
    }
    // All children share rank 0, so rank alone cannot order them. Other keys go straight to
    // CNseBaseItem, because MemItem::GetProperty would look in the missing node.
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (key == PKEY_NseSortRank) return InitPropVariantFromInt32(0, value);
        return CNseBaseItem::GetProperty(key, value);
    }

private:
    int32_t n_;
};

// A folder of numbered children: no search by name, so the framework's
// cost is what is measured.
class NumberFolder : public nsetest::MemItem {
public:
    NumberFolder(CShellFolder* f, int count) : MemItem(nullptr, f, nullptr, nullptr, FALSE), count_(count) {}
    BYTE GetItemType() override { return nsetest::kFolderKind; }
    SFGAOF GetSFGAOF(SFGAOF) override { return SFGAO_FOLDER; }
    void GetFindData(WIN32_FIND_DATAW* fd) override { *fd = WIN32_FIND_DATAW{}; }
    // Takes the number from the last six characters, so "item-000042" gives 42. An id that cannot
    // be read, or whose name is shorter than six characters, gives no item; the number is not
    // checked against count_.
    CNseItem* GenerateChild(CShellFolder* f, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns) override {
        BYTE kind = 0;
        std::string text;
        if (!tvshell::readNamedItemId(id, &kind, &text) || text.size() < 6) return nullptr;
        return new NumberItem(std::atoi(text.c_str() + text.size() - 6), f, parent, id, owns);
    }
    // Hands out each id as it is made and calls SetComplete only after the last one. The window
    // and the flags are ignored, so the caller's filter does not change the count.
    HRESULT EnumChildren(HWND, SHCONTF, CEnumIDList* context, NseEnumCallback callback) override {
        // Named ids of 260 bytes, as the remote items make them.
        for (int i = 0; i < count_; ++i) callback(context, tvshell::makeNamedItemId(nsetest::kFileKind, nameOf(i)));
        CEnumIDList::SetComplete(context);
        return S_OK;
    }

private:
    int count_;
};

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    nsetest::TestModule module;
    module.makeRoot = [](CShellFolder* f) { return new NumberFolder(f, kChildren); };
    NseSetModule(&module);
    tvshell::setShellNamer(nsetest::pathNamer);
    PIDLIST_ABSOLUTE root = ILAppendID(nullptr, nullptr, TRUE);
    ComPtr<IShellFolder2> folder;
    if (FAILED(NseCreateShellFolder(nullptr, IID_IShellFolder2, folder.putVoid()))) return 1;
    // A second interface on the same object, needed to give the folder its root list before
    // anything is enumerated.
    ComPtr<IPersistFolder> persist;
    folder.as(&persist);
    persist->Initialize(root);

    // 1. Enumeration.
    std::mutex lock;
    std::vector<BYTE*> sink;
    BYTE item[tvshell::kNamedItemSize] = {};
    // Takes the lock once per element and frees the copies within the timed run, as the other side
    // frees its ids. clear() keeps the vector's capacity, so later runs do not pay for growing it
    // again.
    auto reference = [&] {
        for (int i = 0; i < kChildren; ++i) {
            auto* copy = static_cast<BYTE*>(std::malloc(sizeof item));
            std::memcpy(copy, item, sizeof item);
            std::lock_guard<std::mutex> g(lock);
            sink.push_back(copy);
        }
        for (BYTE* p : sink) std::free(p);
        sink.clear();
        return true;
    };
    auto ours = [&] {
        ComPtr<IEnumIDList> e;
        if (FAILED(folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, e.put()))) return false;
        PITEMID_CHILD ids[kBatch];
        ULONG fetched = 0, total = 0;
        // A batch that is not full marks the end, so the loop relies on fetched and not on Next's
        // result. The ids belong to the caller and are freed here; the total then proves that none
        // was lost.
        do {
            e->Next(kBatch, ids, &fetched);
            for (ULONG i = 0; i < fetched; ++i) ILFree(ids[i]);
            total += fetched;
        } while (fetched == kBatch);
        return total == kChildren;
    };
    auto f = benchsupport::compare(reference, ours, 1);
    std::printf("enumeration: %.0f ids/s (reference mutex-guarded append + 260-byte copy: %.0f ids/s), ratio %.2f\n",
                f.ours * kChildren, f.reference * kChildren, f.ratio);

    // 2. Sorting through CompareIDs.
    std::vector<PITEMID_CHILD> ids;
    std::map<std::vector<BYTE>, std::string> names;
    for (int i = 0; i < kSorted; ++i) {
        // 7919 shares no factor with 10000, so the products modulo kSorted visit each number once
        // in scattered order: 0, 7919, 5838, 3757 and so on. A kSorted divisible by 7919 would
        // produce duplicates.
        ids.push_back(tvshell::makeNamedItemId(nsetest::kFileKind, nameOf((i * 7919) % kSorted)));
        names[tvshell::ilBytes(ids.back())] = nameOf((i * 7919) % kSorted);
    }
    auto sortRef = [&] {
        // Sorts a copy of the pointers, so each run starts from the same scattered order; the ids
        // themselves stay owned by the outer vector.
        std::vector<PITEMID_CHILD> v = ids;
        std::sort(v.begin(), v.end(), [&](PITEMID_CHILD a, PITEMID_CHILD b) {
            return names[tvshell::ilBytes(a)] < names[tvshell::ilBytes(b)];
        });
        return true;
    };
    auto sortOurs = [&] {
        std::vector<PITEMID_CHILD> v = ids;
        std::sort(v.begin(), v.end(), [&](PITEMID_CHILD a, PITEMID_CHILD b) {
            // CompareIDs puts its signed answer in the low 16 bits of the HRESULT, so -1, meaning
            // a comes first, reads as 0xFFFF. Equal ids give 0 and thus false, as std::sort
            // requires. E_FAIL (0x80004005) leaves 0x4005 and also counts as not less.
            return static_cast<uint16_t>(folder->CompareIDs(0, a, b)) == 0xFFFF;
        });
        return true;
    };
    f = benchsupport::compare(sortRef, sortOurs, 1);
    std::printf("sort of %d children: %.2f sorts/s (reference map compare: %.2f sorts/s), ratio %.2f\n", kSorted,
                f.ours, f.reference, f.ratio);

    // 3. Display names.
    auto nameRef = [&] {
        // Number 42 has a name as long as that of ids[0], 11 characters, so the duplicate takes 24
        // bytes with its terminator.
        const std::u16string n = tvcom::utf8ToUtf16(nameOf(42));
        LPWSTR out = nullptr;
        SHStrDupW(n.c_str(), &out);
        CoTaskMemFree(out);
        return true;
    };
    auto nameOurs = [&] {
        STRRET s{};
        if (FAILED(folder->GetDisplayNameOf(ids[0], SHGDN_FORPARSING, &s))) return false;
        // Relies on the folder answering with an allocated wide string; the other STRRET kinds
        // keep something else in this union.
        CoTaskMemFree(s.pOleStr);
        return true;
    };
    f = benchsupport::compare(nameRef, nameOurs, 1000);
    std::printf("GetDisplayNameOf: %.0f names/s (reference right-sized string: %.0f/s), ratio %.2f\n", f.ours,
                f.reference, f.ratio);

    // 4. The placeholder drop.
    TempDir temp;
    // Changes the variable for the whole process, and after temp was made, so temp itself still
    // lies in the usual place.
    setenv("TMPDIR", temp.path().c_str(), 1);
    auto inner = tvcom::makeCom<CDataObject>();
    PCUITEMID_CHILD one[1] = {ids[0]};
    inner->SetUp(static_cast<CShellFolder*>(folder.get()), nullptr, nullptr, 1, one);
    const std::string a = temp.path() + "/a", b = temp.path() + "/a/b";
    // Only the first run creates the directories. Later calls find them there and fail, which is
    // why the results are ignored; the figure is the cost of the two system calls.
    auto dropRef = [&] {
        mkdir(a.c_str(), 0700);
        mkdir(b.c_str(), 0700);
        return true;
    };
    auto dropOurs = [&] {
        FORMATETC fe{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (FAILED(inner->GetData(&fe, &m))) return false;
        // Each successful GetData leaves the medium to the caller, so without this every run would
        // leak one.
        ReleaseStgMedium(&m);
        return true;
    };
    f = benchsupport::compare(dropRef, dropOurs, 200);
    std::printf("GetData(CF_HDROP): %.0f/s (reference two mkdir calls: %.0f/s), ratio %.2f\n", f.ours, f.reference,
                f.ratio);

    // The data object goes before the ids it was set up with are freed.
    inner.reset();
    for (PITEMID_CHILD p : ids) ILFree(p);
    folder.reset();
    persist.reset();
    // Waits after the last folder reference is gone and before the module is unset, so that no
    // enumeration is still running when the module goes away.
    CEnumIDList::WaitAllEnded();
    ILFree(root);
    NseSetModule(nullptr);
    CoUninitialize();
    return 0;
}
