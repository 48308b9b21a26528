// The Node family's folder and file items on a configured module with the
// file-system cache on disk and the loopback stand-in as the program's local
// API: their ids, find records, attributes and columns; the listing page by
// page with the folder limit and the file dialog's filter; the look-ups of
// children by id and by name, including files that exist only here yet; and
// the check-out an opening dialog starts.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataFile.h"
#include "EnumIDList.h"
#include "FileDialogHelper.h"
#include "IconOverlay.h"
#include "ItemKeys.h"
#include "ItemsFixture.h"
#include "NdItems.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "TransferController.h"
#include "node/NodeApiRecords.h"
#include "shell_filedialog.h"
#include "shell_propsys.h"

namespace {

using itemstest::IdList;
using itemstest::ItemPtr;
using itemstest::makeItem;
using Tavela::Foundation::ServiceLocator;
using ItemList = Tavela::FileSystem::IFileSystemHandler::ItemList;

// A folder's children handed out page by page as a service and the caching
// handler do: from the options' offset, advancing it, finished after the last.
class PagingHandler : public Tavela::FileSystem::IFileSystemHandler {
public:
    void setChildren(const ItemPtr& folder, ItemList children) { m_children[folder->idPath()] = std::move(children); }
    ItemList list(const ItemPtr& parent, Tavela::FileSystem::ListOptions& options) override {
        ++lists;
        const ItemList& all = m_children[parent->idPath()];
        const size_t start = std::min(all.size(), static_cast<size_t>(std::max(0, options.offset)));
        const size_t end = std::min(all.size(), start + static_cast<size_t>(std::max(0, options.perPage)));
        ItemList page(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(end));
        options.offset = static_cast<int32_t>(end);
        options.total = static_cast<int32_t>(all.size());
        if (end == all.size()) options.finished = true;
        return page;
    }
    int lists = 0;

private:
    std::map<std::string, ItemList> m_children;
};

struct Listed {
    BYTE kind;
    std::string id;
};
std::vector<Listed>* g_listed = nullptr;

BOOL collect(CEnumIDList*, PITEMID_CHILD id) {
    BYTE kind = 0;
    std::string text;
    if (Didez::readTextItemId(id, &kind, &text) && g_listed) g_listed->push_back({kind, text});
    ILFree(id);
    return TRUE;
}

// An enumeration context (its paging slot) without a worker, released at the end.
struct Context {
    Context() : list(CEnumIDList::Create()) {}
    ~Context() { list->Release(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    CEnumIDList* list;
};

std::string idText(CNseItem* item) {
    std::string text;
    BYTE kind = 0;
    return item && Didez::readTextItemId(item->GetItemId(), &kind, &text) ? text : "<none>";
}

class NodeItemsTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        programRuns();
        stub_.route("POST", "/v5/notifications/message", 200, "{}");
    }
    void TearDown() override {
        if (helper_) helper_->detach();
        ItemsFixture::TearDown();
    }
    // The module in that host program; the paging handler becomes the head
    // of the chain and the file dialog's state is the test's.
    void configure(const char* program) {
        configureIn(program);
        paging_ = std::make_shared<PagingHandler>();
        fileSystem()->addHandler(paging_);
        helper_ = std::make_shared<Didez::FileDialogHelper>(Didez::TransferController::localCacheFolder());
        ServiceLocator::registerInstance<Didez::FileDialogHelper>(helper_);
        account_ = account("n1", "node");
        folder_ = makeItem("d1", "docs", "directory", account_);
    }
    void setChildren(const ItemPtr& folder, const ItemList& children) {
        paging_->setChildren(folder, children);
        tree_->setChildren(folder, children);
    }
    ItemList numbered(int count, const char* type = "file") {
        ItemList children;
        for (int i = 0; i < count; ++i)
            children.push_back(makeItem("c" + std::to_string(i), "n" + std::to_string(i), type, folder_));
        return children;
    }
    std::vector<Listed> enumerate(Didez::NdBaseItem& item, SHCONTF flags, CEnumIDList* context, HRESULT* hr) {
        std::vector<Listed> listed;
        g_listed = &listed;
        *hr = item.EnumChildren(nullptr, flags, context, collect);
        g_listed = nullptr;
        return listed;
    }
    std::vector<Tavela::Testing::StubRequest> notices() {
        std::vector<Tavela::Testing::StubRequest> found;
        for (const auto& request : stub_.requests())
            if (request.path == "/v5/notifications/message") found.push_back(request);
        return found;
    }

    std::shared_ptr<PagingHandler> paging_;
    std::shared_ptr<Didez::FileDialogHelper> helper_;
    ItemPtr account_;
    ItemPtr folder_;
};

TEST_F(NodeItemsTest, ChildIdsCarryTheirKindAndIdTextAndOnlyWholeNodeIdsAreTakenBack) {
    configure("explorer.exe");
    setChildren(folder_, {makeItem("abc", "a.txt", "file", folder_), makeItem("xyz", "sub", "directory", folder_),
                          makeItem("lnk", "l", "link", folder_)});
    Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
    struct Case {
        const char* id;
        BYTE kind;
    };
    for (const Case& c : {Case{"abc", 0xC3}, Case{"xyz", 0xC2}}) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CNseItem> made(folder.makeChildItem(nullptr, nullptr, tree_->getItemById(folder_, c.id)));
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(c.kind, made->GetItemType());
        std::vector<BYTE> expected = {0x04, 0x01, c.kind, 0x00, 'a', 'b', 'c'};
        if (c.kind == 0xC2) {
            const char xyz[] = "xyz";
            std::copy(xyz, xyz + 3, expected.begin() + 4);
        }
        expected.resize(260 + 2, 0);
        const auto* bytes = reinterpret_cast<const BYTE*>(made->GetItemId());
        EXPECT_EQ(expected, std::vector<BYTE>(bytes, bytes + expected.size()));
        // Taken back by id: the same item.
        std::unique_ptr<CNseItem> again(folder.GenerateChild(nullptr, nullptr, made->GetItemId(), FALSE));
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(c.id, idText(again.get()));
    }
    // A link, and a child that is not there, make no item.
    EXPECT_EQ(nullptr, folder.makeChildItem(nullptr, nullptr, tree_->getItemById(folder_, "lnk")));
    IdList gone(Didez::makeTextItemId(0xC3, "gone"));
    EXPECT_EQ(nullptr, folder.GenerateChild(nullptr, nullptr, gone.id, FALSE));

    // Ids that are not whole Node ids: too short, of another kind, or whose
    // text does not end inside its 256 bytes.
    BYTE buffer[300 + 2] = {};
    const auto bad = [&](UINT size, BYTE kind, size_t textBytes) {
        std::memset(buffer, 0, sizeof(buffer));
        buffer[0] = static_cast<BYTE>(size & 0xFF);
        buffer[1] = static_cast<BYTE>(size >> 8);
        buffer[2] = kind;
        std::memset(buffer + 4, 'a', textBytes);
        return reinterpret_cast<PCITEMID_CHILD>(buffer);
    };
    setChildren(folder_, {makeItem(std::string(255, 'a'), "long", "file", folder_)});
    EXPECT_NE(nullptr, std::unique_ptr<CNseItem>(folder.GenerateChild(nullptr, nullptr, bad(260, 0xC3, 255), FALSE)));
    EXPECT_EQ(nullptr, folder.GenerateChild(nullptr, nullptr, bad(259, 0xC3, 255), FALSE));
    EXPECT_EQ(nullptr, folder.GenerateChild(nullptr, nullptr, bad(260, 0xC3, 256), FALSE));
    EXPECT_EQ(nullptr, folder.GenerateChild(nullptr, nullptr, bad(300, 0xC3, 270), FALSE));
    EXPECT_EQ(nullptr, folder.GenerateChild(nullptr, nullptr, bad(260, 0xC1, 255), FALSE));
    // An id of more than 255 bytes cannot be carried: no id is cut.
    EXPECT_THROW(folder.makeChildItem(nullptr, nullptr, makeItem(std::string(256, 'b'), "x", "file", folder_)),
                 Tavela::Foundation::AppError);
}

TEST_F(NodeItemsTest, TheFindRecordCarriesSizeTimeAttributesAndTheLocalMarker) {
    ScopedEnv zone{"TZ", "UTC"};
    configure("explorer.exe");
    struct Case {
        const char* what;
        const char* type;
        uint64_t size;
        bool writable;
        bool local;
        DWORD attributes;
        DWORD high;
        DWORD low;
    };
    const Case cases[] = {
        {"5 GiB file", "file", 5368709120ull, true, false, 0x20, 1, 0x40000000},
        {"read-only file", "file", 10, false, false, 0x21, 0, 10},
        {"local file", "file", 3, true, true, 0x20, 0, 3},
        {"folder", "directory", 0, true, false, 0x10, 0, 0},
        {"read-only container", "container", 0, false, false, 0x11, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = makeItem("i1", "report.pdf", c.type, folder_);
        item->m_size = c.size;
        item->m_writable = c.writable;
        item->m_modTime = "2024-01-02T03:04:05";
        if (c.local) item->setProp("is_local", "true");
        Didez::NdFileItem node(nullptr, nullptr, nullptr, FALSE, item);
        WIN32_FIND_DATAW data;
        std::memset(&data, 0xAB, sizeof(data));
        node.GetFindData(&data);
        EXPECT_EQ(u"report.pdf", std::u16string(data.cFileName));
        EXPECT_EQ(c.attributes, data.dwFileAttributes);
        EXPECT_EQ(c.high, data.nFileSizeHigh);
        EXPECT_EQ(c.low, data.nFileSizeLow);
        const uint64_t time =
            (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        EXPECT_EQ(133486382450000000ull, time);
        EXPECT_EQ(c.local ? 1 : 0, data.cAlternateFileName[1]);
        EXPECT_EQ(0, data.cAlternateFileName[0]);
    }
    // A name longer than the field is cut and keeps its end zero; an
    // unreadable time leaves the time zero and the record whole.
    auto item = makeItem("i2", std::string(300, 'n'), "file", folder_);
    item->m_modTime = "yesterday";
    item->m_size = 7;
    Didez::NdFileItem node(nullptr, nullptr, nullptr, FALSE, item);
    WIN32_FIND_DATAW data{};
    node.GetFindData(&data);
    EXPECT_EQ(std::u16string(259, u'n'), std::u16string(data.cFileName));
    EXPECT_EQ(0u, data.ftLastWriteTime.dwLowDateTime | data.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(7u, data.nFileSizeLow);
}

TEST_F(NodeItemsTest, AtTheFolderLimitTheListingEndsWithOneNoticeAndWithoutALimitEveryPageIsListed) {
    struct Case {
        const char* settings;
        std::vector<size_t> passes;  // ids delivered by each pass until the listing ends
        size_t notices;
    };
    const Case cases[] = {
        {R"({"version": 2, "fs.list.limit": 1000})", {1000}, 1},
        {R"({"version": 2, "fs.list.limit": 0})", {1000, 1000, 500}, 0},
        {R"({"version": 2, "fs.list.limit": 1500})", {1000, 1000}, 1},
    };
    configure("explorer.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // The local API client reads the settings once: a new one for each record.
        ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", c.settings}}));
        ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>(options()));
        stub_.clear();
        stub_.route("POST", "/v5/notifications/message", 200, "{}");
        setChildren(folder_, numbered(2500));
        Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
        Context context;
        std::vector<size_t> passes;
        for (int pass = 0; pass < 10; ++pass) {
            HRESULT hr = E_FAIL;
            const size_t before = paging_->lists;
            const auto listed = enumerate(folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, context.list, &hr);
            EXPECT_EQ(S_OK, hr);
            // A pass after the end asks the file system nothing.
            if (static_cast<size_t>(paging_->lists) == before) break;
            passes.push_back(listed.size());
        }
        EXPECT_EQ(c.passes, passes);
        const auto sent = notices();
        ASSERT_EQ(c.notices, sent.size());
        if (c.notices == 1) {
            EXPECT_NE(std::string::npos, sent[0].body.find("\"Tavela Didez\"")) << sent[0].body;
            const std::string limit = c.passes.size() == 1 ? "1000" : "1500";
            EXPECT_NE(std::string::npos, sent[0].body.find("Folder is limited to " + limit + " items."))
                << sent[0].body;
        }
    }
}

TEST_F(NodeItemsTest, TheListingDeliversByKindAndFlagsAndHidesFromAnOpenDialogWhatItMustNotOffer) {
    configure("explorer.exe");
    auto encrypted = makeItem("e", "report.pdf.tavela-env", "file", folder_);
    auto unreadable = makeItem("u", "secret.txt", "file", folder_);
    unreadable->m_finegrainAccess = true;
    unreadable->m_accessLevels = {"list"};
    auto readable = makeItem("r", "open.txt", "file", folder_);
    readable->m_finegrainAccess = true;
    readable->m_accessLevels = {"read"};
    setChildren(folder_, {encrypted, unreadable, readable, makeItem("d", "sub", "directory", folder_),
                          makeItem("k", "box", "container", folder_), makeItem("l", "link", "link", folder_),
                          makeItem(std::string(256, 'z'), "long.txt", "file", folder_)});
    Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
    const auto ids = [](const std::vector<Listed>& listed) {
        std::string text;
        for (const Listed& l : listed) text += (l.kind == 0xC2 ? "D:" : "F:") + l.id + " ";
        return text;
    };
    struct Case {
        const char* what;
        SHCONTF flags;
        bool dialog;
        const char* listed;
    };
    const Case cases[] = {
        {"files only asked: nothing", SHCONTF_NONFOLDERS, false, ""},
        {"folders only", SHCONTF_FOLDERS, false, "D:d D:k "},
        {"storage and files", SHCONTF_STORAGE | SHCONTF_NONFOLDERS, false, "F:e F:u F:r D:d D:k "},
        {"everything, no dialog", SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, false, "F:e F:u F:r D:d D:k "},
        {"everything, a dialog open", SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, true, "F:r D:d D:k "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvcom::ComPtr<tvshell::ScriptedFileDialog> dialog;
        if (c.dialog) {
            dialog = tvcom::ComPtr<tvshell::ScriptedFileDialog>::adopt(new tvshell::ScriptedFileDialog(false, nullptr));
            helper_->attach(dialog.get());
            ASSERT_TRUE(helper_->hasActiveDialog());
        }
        HRESULT hr = E_FAIL;
        EXPECT_EQ(c.listed, ids(enumerate(folder, c.flags, nullptr, &hr)));
        EXPECT_EQ(S_OK, hr);
        helper_->detach();
    }
    // A file lists nothing; an item that is no longer valid fails.
    Didez::NdFileItem file(nullptr, nullptr, nullptr, FALSE, readable);
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(enumerate(file, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, nullptr, &hr).empty());
    EXPECT_EQ(S_OK, hr);
    folder_->setValid(false);
    enumerate(folder, SHCONTF_FOLDERS, nullptr, &hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(NodeItemsTest, AFreeNameIsAnsweredForEditingAndAFileToBeSavedGetsAPersistentIdThatStays) {
    configure("explorer.exe");
    setChildren(folder_, {makeItem("abc", "a.txt", "file", folder_), makeItem("s", "sub", "directory", folder_)});
    Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
    const auto child = [&](const char16_t* name, SHGDNF flags, HRESULT* hr) {
        CNseItem* made = nullptr;
        *hr = folder.GetChild(name, flags, &made);
        return std::unique_ptr<CNseItem>(made);
    };
    HRESULT hr = E_FAIL;
    EXPECT_EQ(nullptr, child(u"new.txt", SHGDN_FOREDITING, &hr));
    EXPECT_EQ(S_OK, hr);
    // The cache numbers paths in the order they are first asked, for the
    // whole process: the first new name here takes the next number.
    const auto number = [](int n) { return std::to_string(n); };
    auto first = child(u"new.txt", SHGDN_FORPARSING, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, first);
    const std::string firstId = idText(first.get());
    const int next = std::stoi(firstId);
    struct Case {
        const char16_t* name;
        SHGDNF flags;
        BYTE kind;
        std::string id;
    };
    const Case cases[] = {
        {u"new.txt", SHGDN_FORPARSING, 0xC3, firstId},  // the same path, the same id
        {u"other.txt", SHGDN_FORPARSING, 0xC3, number(next + 1)},
        {u"a.txt", SHGDN_FOREDITING, 0xC3, "abc"},
        {u"sub", SHGDN_FORPARSING, 0xC2, "s"},
    };
    for (const Case& c : cases) {
        auto made = child(c.name, c.flags, &hr);
        ASSERT_EQ(S_OK, hr);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(c.kind, made->GetItemType());
        EXPECT_EQ(c.id, idText(made.get()));
    }
    EXPECT_EQ(0xC3, first->GetItemType());
    // A pending file of the dialog is no free name.
    ASSERT_TRUE(helper_->addPendingPath("/acc-n1/docs/pending.txt"));
    auto pending = child(u"pending.txt", SHGDN_FOREDITING, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(number(next + 2), idText(pending.get()));
    // Names that would lead out of the local cache folder make nothing.
    for (const char16_t* name : {u"..", u".", u"a/b", u"x\\..\\y", u""}) {
        EXPECT_EQ(nullptr, child(name, SHGDN_FORPARSING, &hr));
        EXPECT_EQ(static_cast<HRESULT>(0x80070002), hr);
    }

    // The persistent id still names the file before it reaches the server:
    // a local item marked as such.
    IdList saved(Didez::makeTextItemId(0xC3, firstId));
    std::unique_ptr<CNseItem> again(folder.GenerateChild(nullptr, nullptr, saved.id, FALSE));
    ASSERT_NE(nullptr, again);
    WIN32_FIND_DATAW data{};
    again->GetFindData(&data);
    EXPECT_EQ(u"new.txt", std::u16string(data.cFileName));
    EXPECT_EQ(1, data.cAlternateFileName[1]);
    auto* node = dynamic_cast<Didez::BaseItem*>(again.get());
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(Didez::TransferController::localCacheFolder() + "/acc-n1/docs/new.txt",
              node->getFSItem()->getProp("local_path"));
}

TEST_F(NodeItemsTest, AFindRecordOfASavedFileRegistersItAsPendingAndOthersAreLookedUpByName) {
    configure("app.exe");
    setChildren(folder_, {makeItem("abc", "a.txt", "file", folder_)});
    Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
    CShellFolder* shellFolder = itemstest::makeShellFolder();
    WIN32_FIND_DATAW data{};
    std::u16string(u"draft.txt").copy(data.cFileName, 9);
    data.cAlternateFileName[1] = 1;
    // The file system's cache outlives a test: earlier tests in this program
    // may have handed out ids already.
    const int32_t lastId = fileSystem()->cache()->lastPersistentId();
    std::unique_ptr<CNseItem> made(folder.GenerateChildFromFindData(shellFolder, nullptr, data));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0xC3, made->GetItemType());
    EXPECT_EQ(std::to_string(lastId + 1), idText(made.get()));
    EXPECT_TRUE(helper_->isPendingPath("/acc-n1/docs/draft.txt"));
    // Its cache folder is made.
    EXPECT_TRUE(std::filesystem::is_directory(Didez::TransferController::localCacheFolder() + "/acc-n1/docs"));

    // Without the marker the record is a name to look up.
    WIN32_FIND_DATAW plain{};
    std::u16string(u"a.txt").copy(plain.cFileName, 5);
    made.reset(folder.GenerateChildFromFindData(shellFolder, nullptr, plain));
    EXPECT_EQ("abc", idText(made.get()));
    made.reset();
    itemstest::releaseShellFolder(shellFolder);
}

class NodeAttributesTest : public NodeItemsTest, public ::testing::WithParamInterface<const char*> {
protected:
    bool inFileManager() const { return std::string(GetParam()) == "explorer.exe"; }
};

TEST_P(NodeAttributesTest, AttributesFollowTheAccessTheHostAndTheLocks) {
    configure(GetParam());
    struct Case {
        const char* what;
        const char* type;
        bool writable;
        bool locks;
        bool deletable;  // through the access levels
        SFGAOF inside;   // the file manager
        SFGAOF outside;  // another program's dialog
    };
    const Case cases[] = {
        {"folder, writable, lockable", "directory", true, true, true, 0xB8800139, 0xF8800139},
        {"folder, writable, without locks", "directory", true, false, true, 0xB8800139, 0xB8800139},
        {"folder, read-only", "directory", false, true, false, 0xB8840109, 0xB8840109},
        {"file, writable, lockable", "file", true, true, true, 0x400131, 0x40400131},
        {"file, without locks", "file", true, false, true, 0x400131, 0x400131},
        {"file, read-only, not deletable", "file", false, false, false, 0x440101, 0x440101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = makeItem("i", "x", c.type, folder_);
        item->m_writable = c.writable;
        item->setSupportsFileLocks(c.locks);
        item->m_finegrainAccess = true;
        item->m_accessLevels = {"read", "list"};
        if (c.writable) item->m_accessLevels.push_back("write");
        if (c.deletable) item->m_accessLevels.push_back("delete");
        std::unique_ptr<CNseItem> node;
        if (std::string(c.type) == "file")
            node.reset(new Didez::NdFileItem(nullptr, nullptr, nullptr, FALSE, item));
        else
            node.reset(new Didez::NdFolderItem(nullptr, nullptr, nullptr, FALSE, item));
        // The mask does not limit the answer.
        EXPECT_EQ(inFileManager() ? c.inside : c.outside, node->GetSFGAOF(0)) << std::hex << node->GetSFGAOF(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, NodeAttributesTest, ::testing::Values("explorer.exe", "app.exe"));

TEST_F(NodeItemsTest, ADialogOpeningALockableFileChecksItOutOnceAndReadsTheLocalCopy) {
    configure("app.exe");
    auto file = makeItem("f", "plan.txt", "file", folder_);
    file->setSupportsFileLocks(true);
    file->m_finegrainAccess = true;
    file->m_accessLevels = {"read", "write", "delete"};
    CShellFolder* shellFolder = itemstest::makeShellFolder();
    {
        IdList id(Didez::makeTextItemId(0xC3, "f"));
        Didez::NdFileItem item(shellFolder, nullptr, id.id, FALSE, file);
        // The dialog declines nothing here: the check-out asks the user, who says no.
        tvui::Prompts::answerNext(IDNO);
        struct Step {
            SFGAOF mask;
            SFGAOF answer;
        };
        const Step steps[] = {
            {0x10000, 0x40400131},     // the first probe
            {0x30C10000, 0x40000131},  // the folder now sees an open: no stream
            {0x40000000, 0x40000131},  // the question that starts the check-out
            {0x70C10008, 0x40400131},  // a new selection ends the open
            {0x40000000, 0x40400131},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.mask);
            SFGAOF mask = step.mask;
            ASSERT_EQ(S_OK, shellFolder->GetAttributesOf(0, nullptr, &mask));
            EXPECT_EQ(step.answer, item.GetSFGAOF(step.mask));
        }
        const auto shown = tvui::Prompts::records();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ("Would you like to check out the selected file?", shown[0].text);
    }
    itemstest::releaseShellFolder(shellFolder);
}

TEST_F(NodeItemsTest, ColumnsViewPropertiesIconsAndTreeChanges) {
    configure("explorer.exe");
    Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
    const struct {
        PROPERTYKEY key;
        SHCOLSTATEF state;
    } columns[] = {{PKEY_ItemNameDisplay, 0x11},
                   {PKEY_ItemPathDisplay, 0x81},
                   {PKEY_DateCreated, 0x83},
                   {PKEY_DateModified, 0x13},
                   {PKEY_Size, 0x12},
                   {PKEY_Status, 0x11},
                   {PKEY_FileOwner, 0x11}};
    NseColumnInfo info{};
    for (UINT i = 0; i < 7; ++i) {
        ASSERT_EQ(S_OK, folder.GetColumnInfo(i, &info)) << i;
        EXPECT_TRUE(info.key == columns[i].key) << i;
        EXPECT_EQ(columns[i].state, info.state) << i;
    }
    EXPECT_EQ(E_FAIL, folder.GetColumnInfo(7, &info));
    NseFolderViewSettings view{};
    folder.GetFolderViewSettings(&view);
    EXPECT_EQ(1, view.viewMode);
    EXPECT_EQ(32u, view.iconSize);

    const GUID summary = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
    for (DWORD pid : {2u, 5u, 6u}) EXPECT_EQ(PSC_NOTINSOURCE, folder.GetPropertyState({summary, pid})) << pid;
    EXPECT_EQ(PSC_NORMAL, folder.GetPropertyState({summary, 4}));
    EXPECT_EQ(PSC_NORMAL, folder.GetPropertyState(PKEY_Size));

    auto big = makeItem("b", "big.iso", "file", folder_);
    big->m_size = 5368709120ull;
    Didez::NdFileItem file(nullptr, nullptr, nullptr, FALSE, big);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(S_OK, file.GetProperty(PKEY_Size, &value));
    EXPECT_EQ(VT_I8, value.vt);
    EXPECT_EQ(5368709120ll, value.hVal);
    PropVariantClear(&value);

    void* object = nullptr;
    EXPECT_EQ(E_FAIL, file.GetExtractIcon(IID_IExtractIconA, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(E_NOTIMPL, file.GetThumbnailHandler(IID_IExtractIconW, &object));

    // A refresh from the view sends the folder's next listing to the server.
    EXPECT_EQ(S_OK, folder.Refresh(1, 0, 0));
    EXPECT_TRUE(fileSystem()->cache()->getState(folder_->idPath())->forceDirList);
    EXPECT_FALSE(fileSystem()->cache()->getState(big->idPath())->forceDirList);
    EXPECT_EQ(S_OK, file.Refresh(0, 0, 0));
    EXPECT_FALSE(fileSystem()->cache()->getState(big->idPath())->forceDirList);

    // New folders go to the file system under this folder.
    folder.makeFolder("New Folder");
    EXPECT_EQ(std::vector<std::string>{"/acc-n1/docs/New Folder"}, tree_->made);
}

TEST_F(NodeItemsTest, ASymbolicLinkToAFolderIsListedAsAFolderUnderItsOwnName) {
    configure("explorer.exe");
    Tavela::Node::V2::NodeFileInfo link;
    link.path = "/docs/shortcut";
    link.type = "symbolic_link";
    link.target = std::make_shared<Tavela::Node::V2::NodeFileInfo>();
    link.target->path = "/elsewhere/projects";
    link.target->type = "directory";
    auto linked = std::make_shared<Tavela::FileSystem::NodeFSItem>(folder_, link, "lk");
    setChildren(folder_, {linked});
    Didez::NdFolderItem folder(nullptr, nullptr, nullptr, FALSE, folder_);
    HRESULT hr = E_FAIL;
    const auto listed = enumerate(folder, SHCONTF_FOLDERS, nullptr, &hr);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(0xC2, listed[0].kind);
    IdList id(Didez::makeTextItemId(listed[0].kind, listed[0].id));
    std::unique_ptr<CNseItem> item(folder.GenerateChild(nullptr, nullptr, id.id, FALSE));
    ASSERT_NE(nullptr, dynamic_cast<Didez::NdFolderItem*>(item.get()));
    WIN32_FIND_DATAW data{};
    item->GetFindData(&data);
    EXPECT_EQ(u"shortcut", std::u16string(data.cFileName));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(NodeItemsTest, FoldersAndLockedFilesShowTheBadgeOverTheSystemsIcon) {
    configure("explorer.exe");
    ServiceLocator::registerFactory<Didez::IconCache>(
        false, [](const std::string&) { return std::make_shared<Didez::IconCache>(); });
    Didez::registerExtensionIcons();
    struct Case {
        const char* what;
        const char* type;
        bool locked;
        bool badge;
    };
    const Case cases[] = {
        {"folder", "directory", false, true},
        {"container", "container", false, true},
        {"locked file", "file", true, true},
        {"file", "file", false, false},
    };
    // The badge is drawn by the extractor each time, never cached.
    constexpr UINT kDrawnEachTime = 0x18;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fsItem = makeItem("i", "plan.txt", c.type, folder_);
        fsItem->m_locked = c.locked;
        Didez::NdFileItem item(nullptr, nullptr, nullptr, FALSE, fsItem);
        void* object = nullptr;
        ASSERT_EQ(S_OK, item.GetExtractIcon(IID_IExtractIconW, &object));
        auto icon = tvcom::ComPtr<IExtractIconW>::adopt(static_cast<IExtractIconW*>(object));
        WCHAR location[260] = {};
        int index = -1;
        UINT flags = 0;
        ASSERT_EQ(S_OK, icon->GetIconLocation(0, location, 260, &index, &flags));
        EXPECT_EQ(c.badge, flags == kDrawnEachTime) << flags;
    }
}

}  // namespace
