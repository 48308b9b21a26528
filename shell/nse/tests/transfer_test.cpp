// The transfer destination: names against existing children, replacing a
// file only once its successor exists, directories made at once, and the
// resources through which the copy engine writes the new content.
#include "NseTestTree.h"
#include "TransferDestination.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// Runs the transfer destination against the in-memory node tree of the base fixture. SetUp gets
// the destination from the folder under test, the tests call its CreateItem through create(), and
// those that need content write it through the stream opened from the returned resources. Results
// are read from three places: the tree itself, the static counters of MemItem and the
// notifications recorded by ScriptedShell. The counters and records are shared static state, so a
// test that loops must clear them or count across its rounds.
class TransferTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        MemItem::makesPending = true;
        tree.find("top.txt")->content = "old";
        ASSERT_EQ(S_OK, folder->CreateViewObject(nullptr, IID_ITransferDestination, destination.putVoid()));
        // Cleared last, so that a test expecting no notifications at all sees only what its own
        // calls cause.
        tvshell::ScriptedShell::clearRecords();
    }
    void TearDown() override {
        // Released before the base fixture takes down the folder and tree that the destination
        // came from.
        destination.reset();
        NseTest::TearDown();
    }
    // Calls CreateItem and returns its result unjudged, so callers can expect failures too. A
    // success must also hand out an item. That item is released on return, and so are the
    // resources unless the caller passes a pointer to receive them.
    HRESULT create(const char16_t* name, DWORD attributes, ULONGLONG size, DWORD flags,
                   ComPtr<IShellItemResources>* resources = nullptr, REFIID itemRiid = IID_IShellItem) {
        ComPtr<IUnknown> item;
        ComPtr<IShellItemResources> local;
        const HRESULT hr =
            destination->CreateItem(name, attributes, size, flags, itemRiid, item.putVoid(), IID_IShellItemResources,
                                    (resources ? resources : &local)->putVoid());
        if (SUCCEEDED(hr)) {
            EXPECT_NE(nullptr, item.get());
        }
        return hr;
    }
    static int notified(LONG event) {
        int n = 0;
        for (const auto& r : tvshell::ScriptedShell::notifications()) n += r.event == event ? 1 : 0;
        return n;
    }
    // Counts children rather than using find(), which yields one node and so would not show a
    // duplicate left beside the replaced file.
    static int childrenNamed(Node* parent, const std::string& name) {
        int n = 0;
        for (auto& c : parent->children) n += c->name == name ? 1 : 0;
        return n;
    }
    ComPtr<ITransferDestination> destination;
};

TEST_F(TransferTest, AnExistingFileStaysWithoutLeaveToOverwrite) {
    EXPECT_EQ(static_cast<HRESULT>(0x80070050), create(u"top.txt", FILE_ATTRIBUTE_NORMAL, 3, 0));
    EXPECT_EQ("old", tree.find("top.txt")->content);
    EXPECT_EQ(0, MemItem::deletes);
    EXPECT_TRUE(tvshell::ScriptedShell::notifications().empty());
}

TEST_F(TransferTest, OverwritingReplacesTheFileOnceAndNotifiesUnlessHeldBack) {
    // Either the transfer flag or the module setting is enough to silence the delete event; only
    // the first row, with neither, expects one.
    const struct {
        DWORD flags;
        bool quietModule;
        int deleteEvents;
    } cases[] = {
        {TSF_OVERWRITE_EXIST, false, 1},
        {TSF_OVERWRITE_EXIST | TSF_SUSPEND_SHELLEVENTS, false, 0},
        {TSF_OVERWRITE_EXIST, true, 0},
    };
    for (const auto& c : cases) {
        tvshell::ScriptedShell::clearRecords();
        module.bools[kNseCfgNoCreateNotify] = c.quietModule;
        ComPtr<IShellItemResources> resources;
        ASSERT_EQ(S_OK, create(u"top.txt", FILE_ATTRIBUTE_NORMAL, 3, c.flags, &resources));
        // Checked before any content is written: the delete event belongs to CreateItem, not to
        // the later commit.
        EXPECT_EQ(c.deleteEvents, notified(SHCNE_DELETE));
        SHELL_ITEM_RESOURCE stream{SHELL_RESOURCE_Stream, {}};
        ComPtr<IStream> content;
        ASSERT_EQ(S_OK, resources->CreateResource(&stream, IID_IStream, content.putVoid()));
        ULONG written = 0;
        ASSERT_EQ(S_OK, content->Write("new", 3, &written));
        ASSERT_EQ(S_OK, content->Commit(0));
        EXPECT_EQ(1, childrenNamed(&tree, "top.txt"));
        EXPECT_EQ("new", tree.find("top.txt")->content);
        // Puts the old text back, so that finding "new" in the next round proves that round's own
        // write.
        tree.find("top.txt")->content = "old";
    }
    // The counter runs across the loop: three rounds with one delete each give 3, so the two
    // silent rounds delete as well.
    EXPECT_EQ(3, MemItem::deletes);
}

// Overwriting is allowed here, so only the failing make can stop the call. Deleting the old file
// before the new one is made would lose it, which the zero delete count and the kept "old" content
// rule out.
TEST_F(TransferTest, ACreateThatFailsKeepsTheOldFile) {
    MemItem::failMake = true;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE), create(u"top.txt", FILE_ATTRIBUTE_NORMAL, 3, TSF_OVERWRITE_EXIST));
    EXPECT_EQ(0, MemItem::deletes);
    ASSERT_NE(nullptr, tree.find("top.txt"));
    EXPECT_EQ("old", tree.find("top.txt")->content);
    EXPECT_TRUE(tvshell::ScriptedShell::notifications().empty());
}

TEST_F(TransferTest, DirectoriesMergeIntoExistingOnesAndNewOnesAreMadeAtOnce) {
    // The flags are 0, yet an existing directory gives S_OK, where an existing file without the
    // overwrite flag is an error.
    ASSERT_EQ(S_OK, create(u"A", FILE_ATTRIBUTE_DIRECTORY, 0, 0));
    EXPECT_EQ(0, MemItem::deletes);
    EXPECT_EQ(0, MemItem::folderCreations);
    EXPECT_TRUE(tvshell::ScriptedShell::notifications().empty());
    EXPECT_NE(nullptr, tree.find("A")->find("a.txt")) << "the merge keeps the contents";

    ASSERT_EQ(S_OK, create(u"Fresh", FILE_ATTRIBUTE_DIRECTORY, 0, 0));
    EXPECT_EQ(1, MemItem::folderCreations);
    ASSERT_NE(nullptr, tree.find("Fresh"));
    EXPECT_TRUE(tree.find("Fresh")->folder);
    EXPECT_EQ(1, notified(SHCNE_MKDIR));
    // Together with the count above, this shows that the directory event is the only notification.
    EXPECT_EQ(1u, tvshell::ScriptedShell::notifications().size());
}

TEST_F(TransferTest, AFreeNameIsMadeWhetherItsLookUpAnswersNothingOrAFailure) {
    for (const bool refuses : {false, true}) {
        const std::string how = refuses ? "look-up fails" : "look-up finds nothing";
        tree.refusesFreeNames = refuses;
        // Starts the counters afresh, so the expected single folder creation holds for each round;
        // makesPending is then set again to match SetUp.
        MemItem::resetCounters();
        MemItem::makesPending = true;
        tvshell::ScriptedShell::clearRecords();
        // Each round needs its own names: those made in the first round stay in the tree and would
        // no longer be free in the second.
        const std::u16string file = refuses ? u"new-r.txt" : u"new.txt";
        // This local hides the fixture's folder, which SetUp uses to get the destination.
        const std::u16string folder = refuses ? u"Made-r" : u"Made";
        ComPtr<IShellItemResources> resources;
        ASSERT_EQ(S_OK, create(file.c_str(), FILE_ATTRIBUTE_NORMAL, 3, 0, &resources)) << how;
        SHELL_ITEM_RESOURCE stream{SHELL_RESOURCE_Stream, {}};
        ComPtr<IStream> content;
        ASSERT_EQ(S_OK, resources->CreateResource(&stream, IID_IStream, content.putVoid())) << how;
        ULONG written = 0;
        ASSERT_EQ(S_OK, content->Write("abc", 3, &written)) << how;
        ASSERT_EQ(S_OK, content->Commit(0)) << how;
        Node* made = tree.find(tvcom::utf16ToUtf8(file));
        ASSERT_NE(nullptr, made) << how;
        EXPECT_EQ("abc", made->content) << how;

        ASSERT_EQ(S_OK, create(folder.c_str(), FILE_ATTRIBUTE_DIRECTORY, 0, 0)) << how;
        EXPECT_EQ(1, MemItem::folderCreations) << how;
        ASSERT_NE(nullptr, tree.find(tvcom::utf16ToUtf8(folder))) << how;
        EXPECT_TRUE(tree.find(tvcom::utf16ToUtf8(folder))->folder) << how;
        EXPECT_EQ(1, notified(SHCNE_MKDIR)) << how;
        EXPECT_EQ(0, MemItem::deletes) << how;
    }
}

TEST_F(TransferTest, OnlyShellItemsAreHandedOut) {
    EXPECT_EQ(S_OK, create(u"two.txt", FILE_ATTRIBUTE_NORMAL, 0, 0, nullptr, IID_IShellItem2));
    // Taken after the first create, so whatever that one left pending is already counted.
    const size_t pendingBefore = tree.pending.size();
    EXPECT_EQ(E_NOINTERFACE, create(u"three.txt", FILE_ATTRIBUTE_NORMAL, 0, 0, nullptr, IID_IUnknown));
    EXPECT_EQ(pendingBefore, tree.pending.size()) << "nothing was looked up or made";
}

TEST_F(TransferTest, AdviseCookiesAndTheirRelease) {
    std::vector<DWORD> cookies;
    auto* sink = reinterpret_cast<ITransferAdviseSink*>(&cookies);  // never called
    for (int i = 0; i < 5; ++i) {
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, destination->Advise(sink, &cookie));
        cookies.push_back(cookie);
    }
    EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4, 5}), cookies);
    EXPECT_EQ(E_FAIL, destination->Unadvise(0));
    EXPECT_EQ(S_OK, destination->Unadvise(2));
    EXPECT_EQ(E_FAIL, destination->Unadvise(2));
    EXPECT_EQ(E_FAIL, destination->Unadvise(99));
    // With 1 to 5 handed out and 2 given back, the next cookie is 2 and not 6: a freed number is
    // used again.
    DWORD reused = 0;
    ASSERT_EQ(S_OK, destination->Advise(sink, &reused));
    EXPECT_EQ(2u, reused);
    ComPtr<IServiceProvider> services;
    ASSERT_EQ(S_OK, destination.as(&services));
    ComPtr<IUnknown> any;
    EXPECT_EQ(E_NOINTERFACE, services->QueryService(GUID_NULL, IID_IUnknown, any.putVoid()));
}

TEST_F(TransferTest, ResourcesDescribeTheNewItem) {
    // Larger than 32 bits can hold: a size cut to a DWORD would come back as 1073741824.
    constexpr ULONGLONG kSize = 5368709120ull;
    ComPtr<IShellItemResources> resources;
    ASSERT_EQ(S_OK,
              create(u"top.txt", FILE_ATTRIBUTE_NORMAL, kSize, TSF_OVERWRITE_EXIST | TSF_COPY_WRITE_TIME, &resources));
    ULONGLONG size = 0;
    ASSERT_EQ(S_OK, resources->GetSize(&size));
    EXPECT_EQ(kSize, size);
    DWORD attributes = 0;
    ASSERT_EQ(S_OK, resources->GetAttributes(&attributes));
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, attributes);

    ComPtr<IEnumResources> list;
    ASSERT_EQ(S_OK, resources->EnumResources(list.put()));
    SHELL_ITEM_RESOURCE got[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so the call reports S_FALSE while still filling the first
    // entry and setting fetched to 1.
    EXPECT_EQ(S_FALSE, list->Next(2, got, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(SHELL_RESOURCE_Stream, got[0].guidType);
    EXPECT_EQ(u'\0', got[0].szName[0]);
    EXPECT_EQ(S_FALSE, list->Skip(1));
    // A clone takes over the current position. Without the reset it would start at the end, and
    // its Next(1) would find nothing.
    ASSERT_EQ(S_OK, list->Reset());
    ComPtr<IEnumResources> copy;
    ASSERT_EQ(S_OK, list->Clone(copy.put()));
    EXPECT_EQ(S_OK, copy->Next(1, got, &fetched));

    const SHELL_ITEM_RESOURCE stream{SHELL_RESOURCE_Stream, {}};
    const SHELL_ITEM_RESOURCE other{GUID_NULL, {}};
    LPWSTR description = nullptr;
    ASSERT_EQ(S_OK, resources->GetResourceDescription(&stream, &description));
    EXPECT_EQ("Stream", tvcom::utf16ToUtf8(description));
    CoTaskMemFree(description);
    EXPECT_EQ(E_FAIL, resources->GetResourceDescription(&other, &description));
    EXPECT_EQ(S_OK, resources->SupportsResource(&stream));
    EXPECT_EQ(E_NOINTERFACE, resources->SupportsResource(&other));
    ComPtr<IStream> none;
    EXPECT_EQ(E_NOINTERFACE, resources->OpenResource(&other, IID_IStream, none.putVoid()));
    EXPECT_EQ(E_NOTIMPL, resources->MarkForDelete());

    const FILETIME created = tvshell::fileTimeFromValue(1), accessed = tvshell::fileTimeFromValue(2);
    ASSERT_EQ(S_OK, resources->SetTimes(&created, nullptr, &accessed));
    // The whole list is compared, so a property written by the create above, which passes
    // TSF_COPY_WRITE_TIME, would fail this as well.
    EXPECT_EQ((std::vector<DWORD>{15, 16}), MemItem::propertyWrites) << "creation, then access; no write time given";
}

}  // namespace
