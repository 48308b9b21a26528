// The Files items: the preview page of a Files node and its picture from
// the server, the stream record, the pane states, the refresh of the three
// child file systems, a workspace's one-batch listing, the containers,
// boxes, packages, folders and files (ids, listings by page, attributes,
// find data; a dialog saving a new file and one opening a lockable file;
// property writes, property states and the account's icon), with the
// file-system cache on disk and the loopback
// stand-in as the program's local API and as the Files and Node servers.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AccountItems.h"
#include "EnumIDList.h"
#include "FSCache.h"
#include "FileDialogHelper.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "FlsItems.h"
#include "FlsWorkspaceItem.h"
#include "IconOverlay.h"
#include "ItemKeys.h"
#include "ItemsFixture.h"
#include "LoadingItem.h"
#include "OsUtils.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "StringStream.h"
#include "TransferController.h"
#include "extension_resources.h"
#include "rapidjson/document.h"
#include "shell_prop.h"
#include "shell_propsys.h"
#include "ui_icons.h"

namespace {

using itemstest::IdList;
using itemstest::ItemPtr;
using itemstest::makeItem;
using Tavela::FileSystem::FilesFSItem;

// Lists a folder's children a page at a time as the caching handler does:
// from the options' offset, advancing it, finished after the last child.
class PagingHandler : public itemstest::TreeHandler {
public:
    // Takes the whole listing from the base class and cuts one page out of it. With 60 children
    // and pages of 25, three calls give 25, 25 and 10, and the offset goes from 0 to 25, 50 and
    // 60.
    ItemList list(const ItemPtr& parent, Tavela::FileSystem::ListOptions& options) override {
        ItemList all = TreeHandler::list(parent, options);
        pageSizes.push_back(options.perPage);
        prefetches.push_back(options.prefetchDetails);
        // The limit keeps an offset past the end from forming a bad range; such a call returns an
        // empty page and is marked finished.
        const size_t from = std::min(all.size(), static_cast<size_t>(options.offset));
        const size_t to = std::min(all.size(), from + static_cast<size_t>(options.perPage));
        options.offset = static_cast<int32_t>(to);
        // Judged after the page is cut, so the call that delivers the last child also says
        // finished. Fifty children need two pages of 25, not a third empty one, and an empty
        // folder is finished at once.
        options.finished = to >= all.size();
        return ItemList(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // One entry per call, so the size of this list also tells how often the handler was asked.
    // Several tests below rely on that count.
    std::vector<int32_t> pageSizes;
    std::vector<bool> prefetches;
};

// What a listing delivered: each id's kind and its number or text.
struct Delivered {
    // Every id adds a kind, but a name is added only when the id can be read. The two lists can
    // therefore differ in length, and an index in one need not match the other.
    std::vector<BYTE> kinds;
    std::vector<std::string> names;
};
// The enumeration callback is a plain function without a user pointer, so its target has to be
// global. It must point to a live record before any listing that delivers ids, and the tests set
// it back to null afterwards.
Delivered* g_delivered = nullptr;

BOOL collectDelivered(CEnumIDList*, PITEMID_CHILD id) {
    const BYTE kind = Didez::itemIdKind(id);
    g_delivered->kinds.push_back(kind);
    BYTE textKind = 0;
    std::string text;
    int32_t number = 0;
    // Packages carry their id as text and the other listed kinds as a number, so the kind is
    // looked at before the id is read.
    if (kind == Didez::kKindFilesPackage && Didez::readTextItemId(id, &textKind, &text))
        g_delivered->names.push_back(text);
    else if (Didez::readNumberItemId(id, nullptr, &number))
        g_delivered->names.push_back(std::to_string(number));
    // The callback owns the id it is given and frees it after reading; it returns TRUE so that the
    // listing goes on.
    ILFree(id);
    return TRUE;
}

// An enumerator used as the listing's context (its paging record and its
// completion), released at the end.
struct Context {
    Context() : list(CEnumIDList::Create()) {}
    // Gives back the reference taken by Create(), also when a failed assertion ends the test
    // early.
    ~Context() { list->Release(); }
    bool complete() {
        // The completion is seen by Next: with no ids left it answers S_FALSE
        // at once instead of asking another pass.
        return completeFlag;
    }
    CEnumIDList* list;
    bool completeFlag = false;
};

// Reads until a call fails or brings no bytes. Just the count reported by Read is appended,
// because the buffer is not terminated and a short read leaves older bytes behind it.
std::string readStream(CNseFileStream* stream) {
    std::string text;
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read > 0) text.append(buffer, read);
    return text;
}

// Cuts out the text between the body tags so that tests need not repeat the page's head and
// styles. The 6 is the length of "<body>"; the page must contain both tags.
std::string bodyOf(const std::string& page) {
    const size_t start = page.find("<body>") + 6;
    return page.substr(start, page.find("</body>") - start);
}

class FlsItemsTest : public itemstest::ItemsFixture {
protected:
    // The paging handler is added to the file system before any item is listed, so the tests can
    // decide the children and read back the page sizes. files_ is the account under which most
    // nodes are made.
    void SetUp() override {
        ItemsFixture::SetUp();
        configureIn("explorer.exe");
        programRuns();
        paging_ = std::make_shared<PagingHandler>();
        fileSystem()->addHandler(paging_);
        files_ = account("f1", "files");
    }
    // T picks the C++ class and the type string is separate. Containers, boxes and workspaces
    // below all have the type "folder" and differ in their class alone, so both have to be chosen
    // to suit the item under test.
    template <class T = FilesFSItem>
    std::shared_ptr<T> node(const std::string& id, const std::string& name, const std::string& type,
                            const ItemPtr& parent) {
        return makeItem<T>(id, name, type, parent);
    }
    std::shared_ptr<PagingHandler> paging_;
    ItemPtr files_;
};

TEST_F(FlsItemsTest, TheFilesNodePageShowsNameTypeAccessAndSizeWithTheBuiltInPicture) {
    // Fixes the time zone, so a date on the page cannot depend on the machine that runs the test.
    ScopedEnv zone("TZ", "UTC");
    auto file = node("5", "r.txt", "file", files_);
    // 1536 bytes are one and a half units of 1024; the page shows whole ones and so reads 1KB.
    file->m_size = 1536;
    // Made without a shell folder and without an item id, which is enough for the page because it
    // is built from the node alone.
    Didez::FlsFileItem item(nullptr, nullptr, nullptr, FALSE, file);
    // The node has no modification date, so the date line stays in the page but carries the class
    // that hides it. A dated node is checked further down, where the class is empty.
    const std::string expected =
        "<div class='preview-header builtin'>  <div id='preview-holder'><img id='preview-img' "
        "src='data:image/png;base64," +
        Didez::OS::loadPngResourceBase64(tvos::kPngDocument) +
        "'/></div>  <p id='name'>r.txt</p>  <p id='modified' class='hide'>Last Update on </p></div><hr/><dl>  "
        "<dt>Type</dt><dd>file</dd>  <dt>My access level</dt><dd>edit</dd>  <dt>Size</dt><dd>1KB</dd>    </dl>";
    const std::string page = item.getPreviewHtml();
    EXPECT_EQ(expected, bodyOf(page));
    // The page runs nothing of its own.
    EXPECT_NE(std::string::npos, page.find("<script></script>"));

    // The stream carries exactly the id path and the page.
    CNseFileStream* stream = nullptr;
    ASSERT_EQ(S_OK, item.GetStream(NseStreamRequest{}, &stream));
    // The stream is handed over to the caller. Taking ownership at once frees it even when one of
    // the assertions below ends the test.
    std::unique_ptr<CNseFileStream> owned(stream);
    rapidjson::Document json;
    json.Parse(readStream(stream).c_str());
    ASSERT_TRUE(json.IsObject());
    // Counting the members makes the check exact: a field added to the record fails here, not just
    // a missing one.
    EXPECT_EQ(2u, json.MemberCount());
    EXPECT_EQ(file->idPath(), json["context"].GetString());
    EXPECT_EQ(page, json["html"].GetString());

    // Server text shows as text; a read-only, shared, locked folder with a
    // date says so.
    auto folder = node("6", "<b>x</b>", "folder", files_);
    // Each property set here feeds one of the parts searched for below: read-only turns "edit"
    // into "view", the date clears the hiding class, and the lock's owner fills the line on who
    // checked the folder out.
    folder->m_writable = false;
    folder->m_modTime = "2024-03-05T10:20:30";
    folder->setProp("shared_by", "Ann & <Bob>");
    folder->m_locked = true;
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
    lock->tags->ownerName = "<i>Eve</i>";
    folder->setFileLock(lock);
    Didez::FlsFolderItem folderItem(nullptr, nullptr, nullptr, FALSE, folder);
    const std::string folderPage = bodyOf(folderItem.getPreviewHtml());
    for (const char* part :
         {"<p id='name'>&lt;b&gt;x&lt;/b&gt;</p>", "<dd>folder</dd>", "<dt>My access level</dt><dd>view</dd>",
          "<dd>0 bytes</dd>", "<dt>Shared by</dt><dd>Ann &amp; &lt;Bob&gt;</dd>",
          "<dt>Checked out by</dt><dd>&lt;i&gt;Eve&lt;/i&gt;</dd>", "<p id='modified' class=''>"})
        EXPECT_NE(std::string::npos, folderPage.find(part)) << part << "\n" << folderPage;
    EXPECT_NE(std::string::npos, folderPage.find(Didez::OS::loadPngResourceBase64(tvos::kPngFolder)));
    // The name was given as markup, so a raw tag anywhere in the body would mean that server text
    // was inserted without being escaped.
    EXPECT_EQ(std::string::npos, folderPage.find("<b>"));
}

TEST_F(FlsItemsTest, ALinksPageFollowsItsTargetAndADisconnectedShareSaysSo) {
    auto target = node("8", "Target", "folder", files_);
    // The link itself is left writable, so the "view" found on the page can only have come from
    // the target.
    target->m_writable = false;
    auto link = node("7", "Shared", "link", files_);
    // The link has a date and its target has none. The page is expected to hide the date line,
    // which shows that the date is read from the target as well.
    link->m_modTime = "2024-03-05T10:20:30";
    link->setTarget(target);
    // An invalid link is what makes the page say "Disconnected share" in place of a type and show
    // the warning picture.
    link->setValid(false);
    Didez::FlsFolderItem item(nullptr, nullptr, nullptr, FALSE, link);
    const std::string page = bodyOf(item.getPreviewHtml());
    EXPECT_NE(std::string::npos, page.find("<dd>Disconnected share</dd>"));
    EXPECT_NE(std::string::npos, page.find("<dd>view</dd>"));
    EXPECT_NE(std::string::npos, page.find("class='hide'"));
    EXPECT_NE(std::string::npos, page.find(Didez::OS::loadPngResourceBase64(tvos::kPngShareWarning)));
}

TEST_F(FlsItemsTest, TheServersPictureIsAskedWithTheNodesTokenAndUsedOnlyAsAPng) {
    auto account = accounts_->add("f1", "files.example");
    account->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
    account->filesServices->apiUrl = stub_.baseUrl() + "/api";
    account->filesServices->clientId = "client-f1";
    auto serveFilesApi = [&]() {
        stub_.route("GET", "/api/nodes", 200,
                    R"([{"id":"n1","access_key":"ak1","host":"n1.example","url":")" + stub_.baseUrl() + R"(/node1"}])");
        stub_.route("GET", "/api/nodes/n1", 200,
                    R"({"id":"n1","access_key":"ak1","host":"n1.example","url":")" + stub_.baseUrl() + R"(/node1"})");
        stub_.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T1","expires_in":3600})");
        stub_.route("GET", "/node1/info", 200, "{}");
    };
    // A provider of this test's accounts (the module's one may already
    // have read another test's).
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::FilesNodeProvider>(
        std::make_shared<Tavela::FileSystem::FilesNodeProvider>());
    auto file = node("42", "pic.png", "file", files_);
    file->setProp("node_id", "n1");
    file->m_previews = true;
    Didez::FlsFileItem item(nullptr, nullptr, nullptr, FALSE, file);
    struct Case {
        const char* what;
        int status;
        const char* type;
        bool server;
        size_t size;  // bytes of picture; 0: "PNGBYTES"
    };
    // Each refusal breaks one condition. The 500 has the right type, the text/html answer has the
    // right status, and the large one has both but is 5 * 1024 * 1024 = 5242880 bytes long. A
    // check that looked at one condition alone would let another case pass.
    const Case cases[] = {
        {"a png", 200, "image/png", true, 0},
        {"a server error", 500, "image/png", false, 0},
        {"another type", 200, "text/html", false, 0},
        // Past the bound the picture is not read, and the built-in one shows.
        {"a picture of 5 MiB", 200, "image/png", false, 5u * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stub_.clear();
        serveFilesApi();
        stub_.route("GET", "/node1/files/42/preview", c.status, c.size ? std::string(c.size, 'P') : "PNGBYTES",
                    {{"Content-Type", c.type}});
        const std::string page = bodyOf(item.getPreviewHtml());
        // The request must go out in all four cases. Without this check, the cases that expect the
        // built-in picture would also pass if the server had never been asked.
        bool asked = false;
        for (const auto& request : stub_.requests()) {
            if (request.path != "/node1/files/42/preview") continue;
            asked = true;
            EXPECT_EQ("image/png", request.header("Accept"));
            EXPECT_NE(std::string::npos, request.header("Authorization").find("T1"));
        }
        EXPECT_TRUE(asked);
        if (c.server) {
            // The picture goes into the page as base64, its 8 bytes becoming 12 characters, so the
            // page needs no further request to show it.
            EXPECT_NE(std::string::npos,
                      page.find("<img id='preview-img' src='data:image/png;base64,UE5HQllURVM=' style='width: 100%'/>"))
                << page;
            EXPECT_EQ(std::string::npos, page.find("builtin"));
        } else {
            EXPECT_NE(std::string::npos, page.find("preview-header builtin"));
            EXPECT_NE(std::string::npos, page.find(Didez::OS::loadPngResourceBase64(tvos::kPngDocument)));
        }
    }
}

TEST_F(FlsItemsTest, APreviewHandlerOnlyForItsInterface) {
    Didez::FlsFileItem item(nullptr, nullptr, nullptr, FALSE, node("5", "r.txt", "file", files_));
    void* object = nullptr;
    ASSERT_EQ(S_OK, item.GetUIObject(IID_IPreviewHandler, &object));
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(E_FAIL, item.GetUIObject(IID_IExtractIconW, &object));
    // object still held the released pointer from the first call, so a null here shows that the
    // failing call clears its output.
    EXPECT_EQ(nullptr, object);
}

// The parameter is the name of the host process. This fixture does not derive from FlsItemsTest,
// so it has neither the paging handler nor files_, and its tests make their own account.
class FlsPaneTest : public itemstest::ItemsFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlsPaneTest, ThePreviewPaneIsOpenOnlyInTheFileManager) {
    configureIn(GetParam());
    const bool inFileManager = std::string(GetParam()) == "explorer.exe";
    auto files = account("f1", "files");
    Didez::FlsFolderItem item(nullptr, nullptr, nullptr, FALSE, makeItem<FilesFSItem>("6", "F", "folder", files));
    const GUID other = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    struct Case {
        GUID pane;
        EXPLORERPANESTATE expected;
    };
    // An expected 7 is the value preset below, so it stands for "left untouched". That goes for an
    // unknown pane in both hosts and for the commands pane in the file manager.
    const Case cases[] = {{EP_PreviewPane, inFileManager ? 0x20001u : 0x20002u},
                          {EP_DetailsPane, 0x20002u},
                          {Didez::EP_CommandsPane, inFileManager ? 7u : 0x20002u},
                          {other, 7u}};
    for (const Case& c : cases) {
        // Preset in each round, so an item that does not write the state can be told from one that
        // does.
        EXPLORERPANESTATE state = 7;
        EXPECT_EQ(S_OK, item.GetPaneState(c.pane, &state));
        EXPECT_EQ(c.expected, state);
    }
}

TEST_P(FlsPaneTest, OutsideTheFileManagerLockableItemsAreAFileSystem) {
    configureIn(GetParam());
    const bool inFileManager = std::string(GetParam()) == "explorer.exe";
    auto files = account("f1", "files");
    auto folder = makeItem<FilesFSItem>("6", "F", "folder", files);
    auto file = makeItem<FilesFSItem>("7", "a.txt", "file", folder);
    for (bool locks : {false, true}) {
        SCOPED_TRACE(locks);
        folder->setSupportsFileLocks(locks);
        file->setSupportsFileLocks(locks);
        Didez::FlsFolderItem folderItem(nullptr, nullptr, nullptr, FALSE, folder);
        Didez::FlsFileItem fileItem(nullptr, nullptr, nullptr, FALSE, file);
        // The bit needs both conditions: lock support and a host other than the file manager. Of
        // the four combinations run over both hosts, just app.exe with lock support has it, for
        // the folder and the file alike.
        const SFGAOF expected = locks && !inFileManager ? 0x40000000u : 0u;
        EXPECT_EQ(expected, folderItem.GetSFGAOF(0) & 0x40000000u);
        // Not opened by a dialog: the file keeps its stream.
        const SFGAOF attributes = fileItem.GetSFGAOF(0);
        EXPECT_EQ(expected, attributes & 0x40000000u);
        EXPECT_TRUE(attributes & SFGAO_STREAM);
    }
}

// Runs the fixture's tests once per host, so each expectation above is checked for the file
// manager and for another program.
INSTANTIATE_TEST_SUITE_P(Hosts, FlsPaneTest, ::testing::Values("explorer.exe", "app.exe"));

TEST_F(FlsItemsTest, AUsersRefreshDropsOnlyListingsOfWorkspacesFoldersAndPackages) {
    struct Case {
        const char* childFileSystem;
        bool refreshed;
    };
    const Case cases[] = {{"fls_workspace", true},  {"fls", true},      {"fls_packages", true},
                          {"fls_container", false}, {"fls_box", false}, {"", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.childFileSystem);
        // A new id in each round, from 90 to 95, keeps the cache state of one case from being seen
        // by the next.
        auto folder = node("9" + std::to_string(n++), "F", "folder", files_);
        folder->m_childFileSystem = c.childFileSystem;
        Didez::FlsFolderItem item(nullptr, nullptr, nullptr, FALSE, folder);
        auto cache = fileSystem()->cache();
        // The order matters: the flag has to be still clear after a refresh with 2, and a refresh
        // with 1 may then set it. Reversed, the first check would see the flag already set. Items
        // with other child file systems also answer S_OK but leave the flag alone.
        EXPECT_EQ(S_OK, item.Refresh(2, 0, 0));
        EXPECT_FALSE(cache->getState(folder->idPath())->forceDirList);
        EXPECT_EQ(S_OK, item.Refresh(1, 0, 0));
        EXPECT_EQ(c.refreshed, cache->getState(folder->idPath())->forceDirList);
    }
}

TEST_F(FlsItemsTest, AWorkspaceListsItsContainersInOneBatchAndFindsThem) {
    auto workspace = node<Tavela::FileSystem::FilesWorkspaceFSItem>("7", "Team", "folder", files_);
    auto container = node<Tavela::FileSystem::FilesContainerFSItem>("1", "Files", "folder", workspace);
    auto packages = node<Tavela::FileSystem::PackagesContainerFSItem>("2", "Packages", "folder", workspace);
    paging_->setChildren(workspace, {container, packages});
    Didez::FlsWorkspaceItem item(nullptr, nullptr, nullptr, FALSE, workspace);
    Delivered delivered;
    g_delivered = &delivered;
    Context context;
    // Asked for files alone, a workspace refuses. The single page counted below shows that this
    // call did not reach the handler either.
    EXPECT_EQ(E_FAIL, item.EnumChildren(nullptr, SHCONTF_NONFOLDERS, context.list, collectDelivered));
    EXPECT_EQ(S_OK, item.EnumChildren(nullptr, SHCONTF_FOLDERS, context.list, collectDelivered));
    g_delivered = nullptr;
    EXPECT_EQ((std::vector<BYTE>{0xCA, 0xCA}), delivered.kinds);
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), delivered.names);
    // A single call for both containers: the listing is finished after its first page, and this is
    // the baseline for the check after Next.
    EXPECT_EQ(1u, paging_->pageSizes.size());
    // Complete after the first pass: Next asks no second one.
    PITEMID_CHILD got = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, context.list->Next(1, &got, &fetched));
    EXPECT_EQ(1u, paging_->pageSizes.size());

    CNseItem* found = nullptr;
    ASSERT_EQ(S_OK, item.GetChild(u"Packages", SHGDN_FORPARSING, &found));
    // GetChild hands over a new item, so it is owned here; the casts below just look at it.
    std::unique_ptr<CNseItem> packagesItem(found);
    auto* asContainer = dynamic_cast<Didez::FlsContainerItem*>(found);
    ASSERT_NE(nullptr, asContainer);
    // Mode 2 marks the packages container, the same number its sort rank has in a later test.
    EXPECT_EQ(2u, asContainer->getMode());
    EXPECT_EQ(E_FAIL, item.GetChild(u"Nothing", SHGDN_FORPARSING, &found));
    IdList textId(Didez::makeTextItemId(0xC2, std::string(255, 'a')));
    // A text id of another kind is no child of a workspace, and a text as long as 255 characters
    // must be turned down without a failure.
    EXPECT_EQ(nullptr, item.GenerateChild(nullptr, nullptr, textId.id, FALSE));
    NseColumnInfo info{};
    // Index 1 is the last column and 2 the first one past it, so the pair pins down that there are
    // two.
    EXPECT_EQ(S_OK, item.GetColumnInfo(1, &info));
    EXPECT_EQ(E_FAIL, item.GetColumnInfo(2, &info));
    PROPVARIANT value{};
    ASSERT_EQ(S_OK, item.GetProperty(PKEY_ItemType, &value));
    EXPECT_EQ(u"Folder", std::u16string(value.pwszVal));
    PropVariantClear(&value);
    EXPECT_EQ("Team", item.getItemPath());
    EXPECT_NE(std::string::npos, item.getPreviewHtml().find("<p id='name'>Team</p>"));
}

TEST_F(FlsItemsTest, ListingsAskTheirPageSizesAndDeliverChildrenByKind) {
    auto container = node<Tavela::FileSystem::FilesContainerFSItem>("1", "Files", "folder", files_);
    auto folder = node("10", "Docs", "folder", container);
    // Five children of which three may appear: the file gives 0xCE, the folder and the link give
    // 0xCD. The child of type "other" is left out, and so is the one whose id, n5, is no number
    // and cannot go into a number id.
    std::vector<ItemPtr> children{node("11", "a.txt", "file", folder), node("12", "Sub", "folder", folder),
                                  node("13", "Link", "link", folder), node("14", "x", "other", folder),
                                  node("n5", "Bad id", "folder", folder)};
    paging_->setChildren(container, children);
    paging_->setChildren(folder, children);
    struct Case {
        const char* what;
        ItemPtr item;
        SHCONTF flags;
        int32_t pageSize;
        std::vector<BYTE> kinds;
    };
    const Case cases[] = {
        {"container, files too", container, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, 25, {0xCE, 0xCD, 0xCD}},
        {"container, folders only", container, SHCONTF_FOLDERS, 25, {0xCD, 0xCD}},
        {"folder, files too", folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, 100, {0xCE, 0xCD, 0xCD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied per case, because the checks below compare whole lists and not just their last
        // entries.
        paging_->pageSizes.clear();
        paging_->prefetches.clear();
        std::unique_ptr<CNseItem> item;
        if (c.item == container)
            item.reset(new Didez::FlsContainerItem(nullptr, nullptr, nullptr, FALSE, container));
        else
            item.reset(new Didez::FlsFolderItem(nullptr, nullptr, nullptr, FALSE, folder));
        Delivered delivered;
        g_delivered = &delivered;
        Context context;
        EXPECT_EQ(S_OK, item->EnumChildren(nullptr, c.flags, context.list, collectDelivered));
        g_delivered = nullptr;
        EXPECT_EQ(c.kinds, delivered.kinds);
        EXPECT_EQ((std::vector<int32_t>{c.pageSize}), paging_->pageSizes);
        EXPECT_EQ(std::vector<bool>{true}, paging_->prefetches);
    }
    // Non-folders alone: the container refuses, the folder lists nothing.
    Didez::FlsContainerItem containerItem(nullptr, nullptr, nullptr, FALSE, container);
    Didez::FlsFolderItem folderItem(nullptr, nullptr, nullptr, FALSE, folder);
    // No enumerator is passed and g_delivered is null at this point, so neither call may deliver
    // an id. They differ in the answer alone.
    EXPECT_EQ(E_FAIL, containerItem.EnumChildren(nullptr, SHCONTF_NONFOLDERS, nullptr, collectDelivered));
    EXPECT_EQ(S_OK, folderItem.EnumChildren(nullptr, SHCONTF_NONFOLDERS, nullptr, collectDelivered));
}

TEST_F(FlsItemsTest, ABoxListsPackagesOnlyForNonFoldersAndStopsOnceAtTheFolderLimit) {
    auto packages = node<Tavela::FileSystem::PackagesContainerFSItem>("2", "Packages", "folder", files_);
    auto box = node<Tavela::FileSystem::PackagesBoxFSItem>("1", "Inbox", "folder", packages);
    box->setProp("box_type", "sent");
    std::vector<ItemPtr> all;
    // More than the limit of 1000, so the listing is ended by the limit and not by running out of
    // packages.
    for (int i = 0; i < 1200; ++i)
        all.push_back(node("p" + std::to_string(i), "P" + std::to_string(i), "package", box));
    paging_->setChildren(box, all);
    Didez::FlsBoxItem item(nullptr, nullptr, nullptr, FALSE, box);
    EXPECT_EQ("sent", item.boxType());
    EXPECT_EQ(S_OK, item.EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collectDelivered));
    // The answer for folders alone is an empty success, given without asking for a page.
    EXPECT_TRUE(paging_->pageSizes.empty());

    // Drops the requests sent so far, so that the notices counted below come from this listing.
    stub_.clear();
    stub_.route("POST", "/v5/notifications/message", 200, "{}");
    Delivered delivered;
    g_delivered = &delivered;
    Context context;
    // The loop leaves at the first pass that brings nothing new. The bound of 100 just keeps a
    // listing that never finishes from hanging the test.
    int passes = 0;
    // Each pass is what the enumerator asks when its buffer runs low.
    while (passes < 100) {
        const size_t before = delivered.kinds.size();
        ASSERT_EQ(S_OK,
                  item.EnumChildren(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, context.list, collectDelivered));
        ++passes;
        if (delivered.kinds.size() == before) break;
        EXPECT_EQ(25u, delivered.kinds.size() - before);
    }
    g_delivered = nullptr;
    EXPECT_EQ(1000u, delivered.kinds.size());
    EXPECT_EQ(41, passes);  // 40 pages of 25, then a pass that finds the listing finished
    // Counted from zero, p999 is the thousandth package, so the limit cuts exactly and not at some
    // page beyond it.
    EXPECT_EQ("p999", delivered.names.back());
    // One notice is expected in all, although the enumerator comes back once more after the limit
    // has been reached.
    int notices = 0;
    for (const auto& request : stub_.requests()) {
        if (request.path != "/v5/notifications/message") continue;
        ++notices;
        EXPECT_NE(std::string::npos, request.body.find("Tavela Didez"));
        EXPECT_NE(std::string::npos, request.body.find("Folder is limited to 1000 items."));
    }
    EXPECT_EQ(1, notices);

    // A box's children: packages by text id and the placeholder.
    IdList package(Didez::makeTextItemId(0xCC, "p7"));
    std::unique_ptr<CNseItem> made(item.GenerateChild(nullptr, nullptr, package.id, FALSE));
    ASSERT_NE(nullptr, dynamic_cast<Didez::FlsPackageItem*>(made.get()));
    IdList loading(Didez::makeNumberItemId(0xCF, 0));
    std::unique_ptr<CNseItem> placeholder(item.GenerateChild(nullptr, nullptr, loading.id, FALSE));
    // Made without ownership: the placeholder goes first and the list frees its id.
    EXPECT_NE(nullptr, dynamic_cast<Didez::LoadingItem*>(placeholder.get()));
    EXPECT_EQ(0x38C40008u, item.GetSFGAOF(0));
}

TEST_F(FlsItemsTest, WithoutALimitABoxIsReadToItsLastPage) {
    auto box = node<Tavela::FileSystem::PackagesBoxFSItem>("1", "Inbox", "folder", files_);
    std::vector<ItemPtr> all;
    for (int i = 0; i < 60; ++i) all.push_back(node("p" + std::to_string(i), "P", "package", box));
    paging_->setChildren(box, all);
    // Zero switches the limit off. It is set before the box is made and listed.
    Tavela::Foundation::ServiceLocator::resolveNamed<Didez::CoreApi>()->getSettings()->fsListLimit = 0;
    stub_.clear();
    Didez::FlsBoxItem item(nullptr, nullptr, nullptr, FALSE, box);
    Delivered delivered;
    g_delivered = &delivered;
    Context context;
    // More passes than are needed: 60 packages take pages of 25, 25 and 10, and the remaining
    // seven passes must succeed without asking the handler again. That is why three page sizes are
    // expected below.
    for (int pass = 0; pass < 10; ++pass)
        ASSERT_EQ(S_OK,
                  item.EnumChildren(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, context.list, collectDelivered));
    g_delivered = nullptr;
    EXPECT_EQ(60u, delivered.kinds.size());
    EXPECT_EQ(3u, paging_->pageSizes.size());
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(FlsItemsTest, APackageListsAllItsContentsPageAfterPage) {
    auto box = node<Tavela::FileSystem::PackagesBoxFSItem>("1", "Inbox", "folder", files_);
    auto package = node<Tavela::FileSystem::PackagesFSItem>("p1", "Pkg", "package", box);
    auto contents = node("c1", "contents", "folder", package);
    // The package's one child is its contents folder, and the entries hang below that. The listing
    // has to step through it, and the ids delivered are those of the entries.
    paging_->setChildren(package, {contents});
    std::vector<ItemPtr> entries;
    // The ids run from 100 to 129, folders at even positions and files at odd ones. Thirty entries
    // are more than one page, so the first pass cannot deliver them all.
    for (int i = 0; i < 30; ++i)
        entries.push_back(node(std::to_string(100 + i), "e", i % 2 ? "file" : "folder", contents));
    paging_->setChildren(contents, entries);
    Didez::FlsPackageItem item(nullptr, nullptr, nullptr, FALSE, package);
    Delivered delivered;
    g_delivered = &delivered;
    Context context;
    for (int pass = 0; pass < 4; ++pass)
        ASSERT_EQ(S_OK,
                  item.EnumChildren(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, context.list, collectDelivered));
    g_delivered = nullptr;
    EXPECT_EQ(30u, delivered.kinds.size());
    EXPECT_EQ(25, paging_->pageSizes.front());  // the first pass still asks 25
    EXPECT_EQ(0xB8C40009u, item.GetSFGAOF(0));
    package->setProp("is_local", "true");
    // Becoming local changes one bit: 0xB8C40009 and 0xF8C40009 differ by 0x40000000.
    EXPECT_EQ(0xF8C40009u, item.GetSFGAOF(0));
    // Entries of the contents by number id.
    IdList file(Didez::makeNumberItemId(0xCE, 101));
    // 101 is the entry at position 1, an odd one and so a file, which matches the file kind in the
    // id.
    std::unique_ptr<CNseItem> made(item.GenerateChild(nullptr, nullptr, file.id, FALSE));
    EXPECT_NE(nullptr, dynamic_cast<Didez::FlsFileItem*>(made.get()));
}

TEST_F(FlsItemsTest, FoldersAndFilesByFindDataAttributesAndIcons) {
    auto container = node<Tavela::FileSystem::FilesContainerFSItem>("1", "Files", "folder", files_);
    auto folder = node("10", "Docs", "folder", container);
    auto big = node("4711", "big.iso", "file", folder);
    // Chosen to need both halves of the size: 5368709120 is 1 * 4294967296 + 1073741824, so the
    // high part is 1 and the low part 1073741824, as checked below.
    big->m_size = 5368709120ull;
    paging_->setChildren(folder, {big, node("4712", "Sub", "folder", folder)});
    Didez::FlsFolderItem item(nullptr, nullptr, nullptr, FALSE, folder);

    // The record carries the number: the item comes without a look-up by name.
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    data.dwReserved1 = 4712;
    // The handler may have counted look-ups already, so the difference is compared: finding the
    // child by its number must cost exactly one.
    const int before = paging_->lookups;
    std::unique_ptr<CNseItem> sub(item.GenerateChildFromFindData(nullptr, nullptr, data));
    ASSERT_NE(nullptr, dynamic_cast<Didez::FlsFolderItem*>(sub.get()));
    EXPECT_EQ("Sub", dynamic_cast<Didez::BaseItem*>(sub.get())->getFSItem()->name());
    EXPECT_EQ(before + 1, paging_->lookups);
    // A record made for a name (a copy's new folder) carries no number: the
    // child is the one of that name, not a look-up of node 0.
    WIN32_FIND_DATAW named{};
    named.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    // Copies the three characters without a terminator; the record was zeroed, so the name ends
    // properly all the same.
    std::u16string(u"Sub").copy(named.cFileName, 3);
    std::unique_ptr<CNseItem> byName(item.GenerateChildFromFindData(nullptr, nullptr, named));
    ASSERT_NE(nullptr, dynamic_cast<Didez::FlsFolderItem*>(byName.get()));
    EXPECT_EQ("4712", dynamic_cast<Didez::BaseItem*>(byName.get())->getFSItem()->id());

    Didez::FlsFileItem file(nullptr, nullptr, nullptr, FALSE, big);
    WIN32_FIND_DATAW found{};
    file.GetFindData(&found);
    EXPECT_EQ(1u, found.nFileSizeHigh);
    EXPECT_EQ(1073741824u, found.nFileSizeLow);
    EXPECT_EQ(0x20u, found.dwFileAttributes);
    EXPECT_EQ(4711u, found.dwReserved1);
    // Read-only adds the lowest attribute bit, which takes 0x20 to 0x21. The flag is set back
    // afterwards because the checks on renaming use the same node.
    big->m_writable = false;
    file.GetFindData(&found);
    EXPECT_EQ(0x21u, found.dwFileAttributes);
    big->m_writable = true;

    // A locked file cannot be renamed.
    const SFGAOF open = file.GetSFGAOF(0);
    EXPECT_TRUE(open & SFGAO_CANRENAME);
    big->m_locked = true;
    EXPECT_FALSE(file.GetSFGAOF(0) & SFGAO_CANRENAME);

    // Only the wide icon interface is served.
    void* icon = nullptr;
    EXPECT_EQ(E_FAIL, file.GetExtractIcon(IID_IExtractIconA, &icon));

    // The hidden order column of the containers: 1 files, 2 packages.
    auto packages = node<Tavela::FileSystem::PackagesContainerFSItem>("2", "Packages", "folder", files_);
    // The ItemPtr conversions give both pairs the same type, which the braced list needs, since
    // the two containers are of different classes.
    for (const auto& entry : {std::make_pair(ItemPtr(container), 1), std::make_pair(ItemPtr(packages), 2)}) {
        Didez::FlsContainerItem containerItem(nullptr, nullptr, nullptr, FALSE, entry.first);
        PROPVARIANT value{};
        ASSERT_EQ(S_OK, containerItem.GetProperty(Didez::PKEY_SortRank, &value));
        EXPECT_EQ(VT_I4, value.vt);
        EXPECT_EQ(entry.second, value.lVal);
    }
    // An unknown box of the packages container.
    Didez::FlsContainerItem packagesItem(nullptr, nullptr, nullptr, FALSE, packages);
    CNseItem* none = nullptr;
    // 0x80070002 is the code for "file not found", so an unknown name here reads as a missing file
    // and not as a general failure.
    EXPECT_EQ(HRESULT(0x80070002), packagesItem.GetChild(u"Nowhere", SHGDN_FORPARSING, &none));
}

}  // namespace

namespace {

TEST_F(FlsItemsTest, ADataObjectHoldsRemoteItemsWhenAnyOfItsItemsIsARemoteFolderOrFile) {
    Didez::FlsFolderItem item(nullptr, nullptr, nullptr, FALSE, node("6", "F", "folder", files_));
    // An id list made by hand: its first two bytes hold the item's size, 12, with the low byte
    // first, and two zero bytes after the item end the list. That makes 14 bytes in all.
    BYTE local[12 + 2] = {12, 0, 0x31};
    IdList filesFolder(Didez::makeNumberItemId(0xCD, 6));
    IdList workspace(Didez::makeWorkspaceItemId(7));
    IdList nodeFile(Didez::makeTextItemId(0xC3, "a.txt"));
    // Points into the array above and does not own it, so it is passed on without an IdList to
    // free it.
    const auto localId = reinterpret_cast<PCUITEMID_CHILD>(local);
    struct Case {
        const char* what;
        std::vector<PCUITEMID_CHILD> items;
        bool remote;
    };
    // One remote folder or file is enough, wherever it stands among local ones. A workspace id
    // does not count, although it belongs to the same service.
    const Case cases[] = {
        {"a Files folder among local files", {localId, filesFolder.id, localId}, true},
        {"local files only", {localId, localId}, false},
        {"workspaces only", {workspace.id}, false},
        {"a Node file", {nodeFile.id}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvcom::ComPtr<IDataObject> data;
        ASSERT_EQ(S_OK, SHCreateDataObject(nullptr, static_cast<UINT>(c.items.size()), c.items.data(), nullptr,
                                           IID_IDataObject, data.putVoid()));
        EXPECT_EQ(c.remote, item.holdsRemoteItems(data.get()));
    }
    EXPECT_FALSE(item.holdsRemoteItems(nullptr));
}

}  // namespace

namespace {

TEST_F(FlsItemsTest, ANameTheServerDoesNotKnowIsFreeOrALocalFileUnderAPersistentId) {
    auto container = node<Tavela::FileSystem::FilesContainerFSItem>("1", "Files", "folder", files_);
    auto folder = node("10", "Docs", "folder", container);
    for (const ItemPtr& parent : {ItemPtr(container), ItemPtr(folder)}) {
        SCOPED_TRACE(parent->name());
        std::unique_ptr<CNseItem> item;
        if (parent == container)
            item.reset(new Didez::FlsContainerItem(nullptr, nullptr, nullptr, FALSE, container));
        else
            item.reset(new Didez::FlsFolderItem(nullptr, nullptr, nullptr, FALSE, folder));
        // Preset to something that is not null, so the check after the call proves that GetChild
        // wrote a null for a free name.
        CNseItem* child = reinterpret_cast<CNseItem*>(1);
        // A save dialog asking whether the name is free.
        EXPECT_EQ(S_OK, item->GetChild(u"new.txt", SHGDN_FOREDITING, &child));
        EXPECT_EQ(nullptr, child);
        // Asked for parsing: a local file under the path's stable id.
        ASSERT_EQ(S_OK, item->GetChild(u"new.txt", SHGDN_FORPARSING, &child));
        std::unique_ptr<CNseItem> first(child);
        ASSERT_NE(nullptr, dynamic_cast<Didez::FlsFileItem*>(child));
        BYTE kind = 0;
        int32_t number = 0;
        ASSERT_TRUE(Didez::readNumberItemId(child->GetItemId(), &kind, &number));
        // The number is a file's kind of id although the server has no such file; the rest of the
        // round checks that this id can be used again.
        EXPECT_EQ(0xCE, kind);
        ASSERT_EQ(S_OK, item->GetChild(u"new.txt", SHGDN_FORPARSING, &child));
        // The first item is still alive in its own owner, so child can be overwritten and two
        // separate items compared.
        std::unique_ptr<CNseItem> second(child);
        int32_t again = 0;
        ASSERT_TRUE(Didez::readNumberItemId(child->GetItemId(), nullptr, &again));
        // The number depends on the path, not on the item made for it. A caller that kept the id
        // from the first call can therefore still use it.
        EXPECT_EQ(number, again);
        // The id handed out finds the same file before the server knows it.
        std::unique_ptr<CNseItem> made(item->GenerateChild(nullptr, nullptr, child->GetItemId(), FALSE));
        ASSERT_NE(nullptr, dynamic_cast<Didez::FlsFileItem*>(made.get()));
        EXPECT_EQ("new.txt", dynamic_cast<Didez::BaseItem*>(made.get())->getFSItem()->name());
        // A name that would leave the cache folder makes no local file.
        EXPECT_EQ(HRESULT(0x80070002), item->GetChild(u"..", SHGDN_FORPARSING, &child));
    }
}

}  // namespace

namespace {

// A file dialog's helper registered before the items are made (they take
// it at construction).
std::shared_ptr<Didez::FileDialogHelper> registerDialogHelper() {
    // Built on the transfer controller's cache folder, the same folder in which the tests below
    // look for directories and files.
    auto helper = std::make_shared<Didez::FileDialogHelper>(Didez::TransferController::localCacheFolder());
    Tavela::Foundation::ServiceLocator::registerInstance<Didez::FileDialogHelper>(helper);
    return helper;
}

TEST_F(FlsItemsTest, AFindRecordOfASavedFileRegistersItAsPendingAndComesBackAsALocalFile) {
    auto helper = registerDialogHelper();
    auto container = node<Tavela::FileSystem::FilesContainerFSItem>("1", "Files", "folder", files_);
    auto folder = node("10", "Docs", "folder", container);
    // The known name is given to the folder and not to the container; it serves the check near the
    // end, where a server file meets a marked record.
    paging_->setChildren(folder, {node("77", "known.txt", "file", folder)});
    // The inner block destroys the items made with this folder before releaseShellFolder runs at
    // the end.
    CShellFolder* shellFolder = itemstest::makeShellFolder();
    {
        struct Case {
            const char* what;
            ItemPtr parent;
        };
        const Case cases[] = {{"files container", container}, {"folder", folder}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::unique_ptr<CNseItem> parent;
            if (c.parent == container)
                parent.reset(new Didez::FlsContainerItem(nullptr, nullptr, nullptr, FALSE, container));
            else
                parent.reset(new Didez::FlsFolderItem(nullptr, nullptr, nullptr, FALSE, folder));
            WIN32_FIND_DATAW data{};
            std::u16string(u"draft.txt").copy(data.cFileName, 9);
            // The marker goes into the second character of the short name. The first stays zero,
            // so a reader that takes the field as a string sees an empty one.
            data.cAlternateFileName[1] = Didez::kLocalFileMarker;
            std::unique_ptr<CNseItem> made(parent->GenerateChildFromFindData(shellFolder, nullptr, data));
            ASSERT_NE(nullptr, dynamic_cast<Didez::FlsFileItem*>(made.get()));
            BYTE kind = 0;
            int32_t number = 0;
            ASSERT_TRUE(Didez::readNumberItemId(made->GetItemId(), &kind, &number));
            EXPECT_EQ(0xCE, kind);
            const std::string path = c.parent->path() + "/draft.txt";
            // The id is the path's persistent id, and the dialog waits for the file.
            EXPECT_EQ(fileSystem()->cache()->getPersistentId(path), std::to_string(number));
            // Registered by the item that was made from the record: the test itself told the
            // helper nothing about the path.
            EXPECT_TRUE(helper->isPendingPath(path));
            EXPECT_TRUE(
                std::filesystem::is_directory(Didez::TransferController::localCacheFolder() + c.parent->path()));

            // Its own record carries the marker, and the id finds the same file again.
            WIN32_FIND_DATAW record{};
            made->GetFindData(&record);
            EXPECT_EQ(Didez::kLocalFileMarker, record.cAlternateFileName[1]);
            // The record carries the number as well as the marker. Together they bring the file
            // back without the server, which does not know it yet.
            EXPECT_EQ(static_cast<DWORD>(number), record.dwReserved1);
            std::unique_ptr<CNseItem> again(parent->GenerateChild(nullptr, nullptr, made->GetItemId(), FALSE));
            ASSERT_NE(nullptr, again);
            EXPECT_EQ("draft.txt", dynamic_cast<Didez::BaseItem*>(again.get())->getFSItem()->name());
        }
        // A marked record of a name the server knows gives the server's file.
        Didez::FlsFolderItem folderItem(nullptr, nullptr, nullptr, FALSE, folder);
        WIN32_FIND_DATAW known{};
        std::u16string(u"known.txt").copy(known.cFileName, 9);
        known.cAlternateFileName[1] = Didez::kLocalFileMarker;
        std::unique_ptr<CNseItem> server(folderItem.GenerateChildFromFindData(shellFolder, nullptr, known));
        ASSERT_NE(nullptr, server);
        int32_t number = 0;
        ASSERT_TRUE(Didez::readNumberItemId(server->GetItemId(), nullptr, &number));
        // 77 is the server's id for the name. The marker must not win here, or a saved file would
        // appear a second time under a local id.
        EXPECT_EQ(77, number);
        // A name that would leave the cache folder makes nothing.
        WIN32_FIND_DATAW escape{};
        std::u16string(u"..").copy(escape.cFileName, 2);
        escape.cAlternateFileName[1] = Didez::kLocalFileMarker;
        EXPECT_EQ(nullptr, folderItem.GenerateChildFromFindData(shellFolder, nullptr, escape));
    }
    itemstest::releaseShellFolder(shellFolder);
}

// Another program's file dialog: there lockable files are a file system.
class FlsDialogTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        configureIn("app.exe");
        programRuns();
    }
    template <class T = FilesFSItem>
    std::shared_ptr<T> node(const std::string& id, const std::string& name, const std::string& type,
                            const ItemPtr& parent) {
        return makeItem<T>(id, name, type, parent);
    }
};

TEST_F(FlsDialogTest, ADialogOpeningALockableFileChecksItOutAtTheFileSystemQuestionOnly) {
    // Comes before the file item, which takes the helper when it is constructed.
    auto helper = registerDialogHelper();
    auto folder = node("10", "Docs", "folder", account("f1", "files"));
    auto file = node("20", "plan.txt", "file", folder);
    // Lock support and full access together are what make a check-out possible, so the question
    // below can come up at all.
    file->setSupportsFileLocks(true);
    file->m_finegrainAccess = true;
    file->m_accessLevels = {"read", "write", "delete", "rename"};
    CShellFolder* shellFolder = itemstest::makeShellFolder();
    {
        IdList id(Didez::makeNumberItemId(0xCE, 20));
        Didez::FlsFileItem item(shellFolder, nullptr, id.id, FALSE, file);
        // The check-out asks the user, who declines.
        tvui::Prompts::answerNext(IDNO);
        // The steps are one conversation, run in order on the same item: each answer depends on
        // the masks asked before it, so they cannot be reordered or tried alone.
        struct Step {
            SFGAOF mask;
            SFGAOF answer;
            size_t asked;  // check-out questions so far
        };
        // The two answers differ by 0x00400000, the stream bit. It goes when an open is seen,
        // stays away while the check-out is asked, and comes back with a new selection. The last
        // step repeats the mask of the third and asks nothing, because no open is going on.
        const Step steps[] = {
            {0x10000, 0x40400131, 0},     // the first probe
            {0x30C10000, 0x40000131, 0},  // the folder sees an open: no stream
            {0x40000000, 0x40000131, 1},  // the question that starts the check-out
            {0x70C10008, 0x40400131, 1},  // a new selection ends the open
            {0x40000000, 0x40400131, 1},  // no open: nothing is fetched
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.mask);
            // A copy, since the call takes the mask by pointer and may write its answer there,
            // while the item must be asked with the step's own value.
            SFGAOF mask = step.mask;
            ASSERT_EQ(S_OK, shellFolder->GetAttributesOf(0, nullptr, &mask));
            // The folder is asked first and the item second, because the folder is where an open
            // is noticed. The call after the comparison runs only when the comparison fails, so it
            // does not disturb the count of questions.
            EXPECT_EQ(step.answer, item.GetSFGAOF(step.mask)) << std::hex << item.GetSFGAOF(step.mask);
            EXPECT_EQ(step.asked, tvui::Prompts::records().size());
        }
        const auto shown = tvui::Prompts::records();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ("Would you like to check out the selected file?", shown[0].text);
        // Declined: no local copy was made.
        EXPECT_FALSE(std::filesystem::exists(Didez::TransferController::localCacheFolder() + file->path()));
    }
    itemstest::releaseShellFolder(shellFolder);
}

TEST_F(FlsItemsTest, PropertyWritesStoreNothingAndTellTheFolderWhichStatesComeFromTheSource) {
    auto folder = node("10", "Docs", "folder", files_);
    auto file = node("20", "plan.txt", "file", folder);
    CShellFolder* shellFolder = itemstest::makeShellFolder();
    {
        std::unique_ptr<CNseItem> items[] = {
            std::make_unique<Didez::FlsFolderItem>(shellFolder, nullptr, nullptr, FALSE, folder),
            std::make_unique<Didez::FlsFileItem>(shellFolder, nullptr, nullptr, FALSE, file)};
        for (auto& item : items) {
            SCOPED_TRACE(static_cast<int>(item->GetItemType()));
            // Emptied for each item, so exactly one notification can be expected from each write.
            tvshell::ScriptedShell::clearRecords();
            PROPVARIANT value;
            ASSERT_EQ(S_OK, InitPropVariantFromString(u"renamed", &value));
            EXPECT_EQ(S_OK, item->SetProperty(PKEY_ItemNameDisplay, value));
            PropVariantClear(&value);
            const auto notifications = tvshell::ScriptedShell::notifications();
            ASSERT_EQ(1u, notifications.size());
            EXPECT_EQ(SHCNE_UPDATEDIR, notifications[0].event);
        }
        // The write answered success, yet both nodes keep their names: the folder is told to read
        // its contents again instead of the value being stored.
        EXPECT_EQ("Docs", folder->name());
        EXPECT_EQ("plan.txt", file->name());

        // The folder's title, comment and keywords are kept by the property store.
        const GUID summary = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
        const struct {
            PROPERTYKEY key;
            PSC_STATE state;
        } states[] = {{{summary, 2}, PSC_NOTINSOURCE},
                      {{summary, 5}, PSC_NOTINSOURCE},
                      {{summary, 6}, PSC_NOTINSOURCE},
                      {PKEY_ItemNameDisplay, PSC_NORMAL}};
        // items[0] is the folder. The first three keys are reported as not coming from the source,
        // while the display name, which the node does supply, stays normal.
        for (const auto& s : states) EXPECT_EQ(s.state, items[0]->GetPropertyState(s.key)) << s.key.pid;

        // The file's thumbnail is the framework's provider for its id.
        void* object = nullptr;
        EXPECT_EQ(E_NOTIMPL, items[1]->GetThumbnailHandler(IID_IExtractIconW, &object));
        // The refusal must leave a null behind, so a caller that overlooks the code does not use a
        // stale pointer.
        EXPECT_EQ(nullptr, object);
    }
    itemstest::releaseShellFolder(shellFolder);
}

TEST_F(FlsItemsTest, TheAccountsIconIsTheFolderWithTheBadge) {
    // A new, empty icon cache registered before the item is made, so icons from earlier tests
    // cannot influence the answer.
    Tavela::Foundation::ServiceLocator::registerInstance<Didez::IconCache>(std::make_shared<Didez::IconCache>());
    Didez::FlsAccountItem item(nullptr, nullptr, nullptr, FALSE, files_);
    void* object = nullptr;
    EXPECT_EQ(E_FAIL, item.GetExtractIcon(IID_IExtractIconA, &object));
    EXPECT_EQ(nullptr, object);
    ASSERT_EQ(S_OK, item.GetExtractIcon(IID_IExtractIconW, &object));
    // adopt takes over the reference that GetExtractIcon returned without adding one, so the smart
    // pointer's release is the only one needed.
    auto icon = tvcom::ComPtr<IExtractIconW>::adopt(static_cast<IExtractIconW*>(object));
    WCHAR location[260] = {};
    int index = -1;
    UINT flags = 0;
    ASSERT_EQ(S_OK, icon->GetIconLocation(0, location, 260, &index, &flags));
    // The badge is drawn by the extractor each time, never cached.
    constexpr UINT kDrawnEachTime = 0x18;
    // 0x18 joins GIL_NOTFILENAME (0x8) and GIL_DONTCACHE (0x10): the location is no file to load
    // the icon from, and the shell must not keep the result.
    EXPECT_EQ(kDrawnEachTime, flags);
}

}  // namespace
