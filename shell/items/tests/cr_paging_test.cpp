// Package-exchange listings end to end: a folder and its enumerator over a
// box or package item, the module's real file-system chain with its cache
// on disk, and the loopback stand-in as both the package server (feed
// pages of 25) and the program's local API (the folder-limit notice).
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Account.h"
#include "AccountItems.h"
#include "CrItems.h"
#include "CrateoConstants.h"
#include "DataFile.h"
#include "EnumIDList.h"
#include "ItemsFixture.h"
#include "NseModule.h"
#include "SerializationRegistry.h"
#include "ShellFolder.h"

namespace {

using Tavela::Testing::StubRequest;

// A module whose folders show the item the test makes as their root.
class OneItemModule : public CNseModule {
public:
    std::function<CNseItem*(CShellFolder*)> makeRoot;

    bool getBoolOption(int) override { return false; }
    int getIntOption(int) override { return 0; }
    const WCHAR* getTextOption(int) override { return nullptr; }
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem** fileSystem) override {
        *fileSystem = new Roots(this);
        return S_OK;
    }
    HRESULT UpdateRegistryFromResource(UINT, bool, const std::map<std::string, std::string>&) override {
        return E_FAIL;
    }
    UINT CopyCallback(HWND, UINT, UINT, LPCWSTR, DWORD, LPCWSTR, DWORD) override { return 0; }
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override { return nullptr; }

private:
    class Roots : public CNseFileSystem {
    public:
        explicit Roots(OneItemModule* module) : m_module(module) {}
        ULONG AddRef() override { return ++m_refs; }
        ULONG Release() override {
            const ULONG left = --m_refs;
            if (left == 0) delete this;
            return left;
        }
        CNseItem* CreateRoot(CShellFolder* folder) override { return m_module->makeRoot(folder); }

    private:
        OneItemModule* m_module;
        std::atomic<ULONG> m_refs{0};
    };
};

struct Listed {
    BYTE kind;
    std::string text;
};

// The listed texts, each once; every id of the kind given.
std::set<std::string> texts(const std::vector<Listed>& listed, BYTE kind) {
    std::set<std::string> all;
    for (const auto& one : listed) {
        EXPECT_EQ(kind, one.kind) << one.text;
        EXPECT_TRUE(all.insert(one.text).second) << one.text << " listed twice";
    }
    return all;
}

std::string feedPage(int first, int count, bool withNext) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"" +
                      Tavela::Crateo::V2::kAtomNamespace + "\" xmlns:pkg=\"" + Tavela::Crateo::V2::kPackageNamespace +
                      "\">\n<title>box</title>\n";
    if (withNext) xml += "<link rel=\"next\" href=\"https://crateo.test/next\"/>\n";
    for (int i = first; i < first + count; ++i) {
        const std::string id = "pk" + std::to_string(i);
        xml += "<entry><id>" + id + "</id><title>Package " + std::to_string(i) +
               "</title><updated>2026-02-03T04:05:06Z</updated><link rel=\"package\" href=\"drex://xfer@crateo.test/" +
               id + "\"/></entry>\n";
    }
    return xml + "</feed>\n";
}

class CrPagingTest : public itemstest::ItemsFixture {
protected:
    static constexpr int kPerPage = 25;

    void SetUp() override {
        ItemsFixture::SetUp();
        // The file system's handlers are made once per process and keep the
        // account provider of that moment: every test shares one.
        static const auto shared = std::make_shared<exttest::MapAccounts>();
        accounts_ = shared;
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
        programRuns();
        NseSetModule(&module);
    }
    void TearDown() override {
        NseSetModule(nullptr);
        CEnumIDList::WaitAllEnded();
        ItemsFixture::TearDown();
    }

    // The module with its own file-system chain (no test handler), the
    // settings record holding the listing limit, and a package-exchange
    // account on the stand-in.
    void configure(const std::string& listLimit) {
        const std::string record = "{\"version\": 2, \"fs.list.limit\": " + listLimit + "}";
        ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", record.c_str()}}));
        tvos::setCurrentProcessName("explorer.exe");
        module_.initialize();
        Tavela::Foundation::ServiceLocator::registerInstance<Didez::CoreApi>(
            std::make_shared<Didez::CoreApi>(options()));
        root_ = fileSystem()->getRoot(Didez::kShellFileSystem);
        // The cache, too, lives as long as the process: an account of its
        // own per test keeps the listings apart.
        static int accounts = 0;
        auto account = accounts_->add("cx" + std::to_string(++accounts), stub_.baseUrl() + "/crateo");
        account->name = "Exchange";
        account->user = "alice";
        const std::string feeds = stub_.baseUrl() + "/feeds/inbox.atom";
        account->crateoServices = Tavela::Foundation::fromJsonString<Tavela::FileSystem::CrateoServices>(
            "{\"" + Tavela::Crateo::V2::kPackageAccessServiceType + "\": \"" + feeds + "\"}");
        account_ = std::make_shared<Tavela::FileSystem::AccountFSItem>(root_, *account);
        stub_.route("GET", "/crateo", 200, discovery());
        stub_.route("POST", Didez::CoreApi::kNotification, 200, "{}");
    }
    std::string discovery() const {
        return "<?xml version=\"1.0\"?><xrds:XRDS xmlns:xrds=\"xri://$xrds\" xmlns=\"xri://$xrd*($v*2.0)\"><XRD>"
               "<Service><Type>" +
               Tavela::Crateo::V2::kPackageAccessServiceType + "</Type><URI>" + stub_.baseUrl() +
               "/feeds/inbox.atom</URI></Service></XRD></xrds:XRDS>";
    }
    // The inbox's feed, in pages of 25, the last one without "next".
    void serveInbox(int packages) {
        const int pages = (packages + kPerPage - 1) / kPerPage;
        for (int page = 1; page <= pages; ++page) {
            const int first = (page - 1) * kPerPage;
            const int count = std::min(kPerPage, packages - first);
            stub_.route("GET", "/feeds/inbox.atom?page=" + std::to_string(page) + "&count=25", 200,
                        feedPage(first, count, page < pages));
        }
    }
    std::shared_ptr<Tavela::FileSystem::FSItem> inbox() {
        return std::make_shared<Tavela::FileSystem::CrateoBoxFSItem>(account_, 1);
    }
    // Everything a folder over the item lists, through its enumerator to
    // the end, asked for 100 ids at a time.
    std::vector<Listed> listThroughFolder(const std::function<CNseItem*(CShellFolder*)>& make, SHCONTF flags) {
        module.makeRoot = make;
        std::vector<Listed> listed;
        CShellFolder* folder = itemstest::makeShellFolder();
        itemstest::IdList root(Didez::makeTextItemId(0xC0, "root"));
        EXPECT_EQ(S_OK, folder->Initialize(reinterpret_cast<PCIDLIST_ABSOLUTE>(root.id)));
        IEnumIDList* ids = nullptr;
        EXPECT_EQ(S_OK, folder->EnumObjects(nullptr, flags, &ids));
        if (ids) {
            PITEMID_CHILD batch[100];
            ULONG fetched = 0;
            while (ids->Next(100, batch, &fetched) == S_OK || fetched > 0) {
                for (ULONG i = 0; i < fetched; ++i) {
                    Listed one{0, {}};
                    EXPECT_TRUE(Didez::readTextItemId(batch[i], &one.kind, &one.text));
                    listed.push_back(one);
                    ILFree(batch[i]);
                }
                if (fetched == 0) break;
            }
            ids->Release();
        }
        itemstest::releaseShellFolder(folder);
        return listed;
    }
    std::vector<StubRequest> sent(const std::string& path) {
        std::vector<StubRequest> out;
        for (const auto& r : stub_.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    OneItemModule module;
    std::shared_ptr<Tavela::FileSystem::AccountFSItem> account_;
};

TEST_F(CrPagingTest, ABoxPastTheLimitStopsInTheBatchThatReachesItAndSaysSoOnce) {
    configure("1000");
    serveInbox(1200);
    auto box = inbox();
    const auto listed = listThroughFolder(
        [&](CShellFolder* f) { return new Didez::CrBoxItem(f, nullptr, nullptr, FALSE, box); }, SHCONTF_FOLDERS);
    // The first 1,000 packages of the feed, each once (in the cache's order).
    ASSERT_EQ(1000u, listed.size());
    std::set<std::string> expected;
    for (int i = 0; i < 1000; ++i) expected.insert("pk" + std::to_string(i));
    EXPECT_EQ(expected, texts(listed, 0xC2));
    // 40 pages of 25 and not one more.
    const auto feeds = sent("/feeds/inbox.atom");
    ASSERT_EQ(40u, feeds.size());
    EXPECT_EQ("/feeds/inbox.atom?page=40&count=25", feeds.back().target);
    const auto notices = sent(Didez::CoreApi::kNotification);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("POST", notices[0].method);
    EXPECT_NE(std::string::npos, notices[0].body.find("\"Tavela Didez\"")) << notices[0].body;
    EXPECT_NE(std::string::npos, notices[0].body.find("\"Folder is limited to 1000 items.\"")) << notices[0].body;
}

// Limit 0 is none; 2^32 + 1000 is not cut to its low 32 bits (1000).
class CrUnlimitedTest : public CrPagingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrUnlimitedTest, TheListingReadsToTheLastPage) {
    configure(GetParam());
    serveInbox(1200);
    auto box = inbox();
    const auto listed = listThroughFolder(
        [&](CShellFolder* f) { return new Didez::CrBoxItem(f, nullptr, nullptr, FALSE, box); }, SHCONTF_FOLDERS);
    EXPECT_EQ(1200u, listed.size());
    EXPECT_EQ(1200u, texts(listed, 0xC2).size());
    EXPECT_EQ(48u, sent("/feeds/inbox.atom").size());
    EXPECT_TRUE(sent(Didez::CoreApi::kNotification).empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, CrUnlimitedTest, ::testing::Values("0", "4294968296"));

TEST_F(CrPagingTest, TheAccountListsItsThreeBoxesAndAPackageItsFilesWhateverTheirMediaType) {
    configure("1000");
    auto account = account_;
    const auto boxes = listThroughFolder(
        [&](CShellFolder* f) { return new Didez::CrAccountItem(f, nullptr, nullptr, FALSE, account); },
        SHCONTF_FOLDERS);
    EXPECT_EQ((std::set<std::string>{"1", "2", "3"}), texts(boxes, 0xC2));
    EXPECT_TRUE(stub_.requests().empty());  // the boxes need no server

    // A package carrying two typed files and one without a type.
    auto package = std::make_shared<Tavela::Crateo::V2::CrateoPackage>();
    package->id = "p1";
    package->title = "Figures";
    package->links["package"] = "drex://xfer@crateo.test/pkgs/1";
    for (const char* type : {"text/plain", "", "image/png"}) {
        auto file = std::make_shared<Tavela::Crateo::V2::CrateoFile>();
        file->type = type;
        file->size = 5;
        file->drexUrl = std::make_shared<Tavela::Crateo::V2::DrexUrl>("drex://xfer@crateo.test/pkgs/1/f.txt");
        package->files.push_back(file);
    }
    auto node = std::make_shared<Tavela::FileSystem::CrateoPackageFSItem>(inbox(), package);
    const auto make = [&](CShellFolder* f) { return new Didez::CrPackageItem(f, nullptr, nullptr, FALSE, node); };
    EXPECT_TRUE(listThroughFolder(make, SHCONTF_FOLDERS).empty());
    const auto files = listThroughFolder(make, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
    EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), texts(files, 0xC3));
    // Each comes back as a file item, through the package's own look-up.
    Didez::CrPackageItem item(nullptr, nullptr, nullptr, FALSE, node);
    itemstest::IdList id(Didez::makeTextItemId(0xC3, "2"));
    std::unique_ptr<CNseItem> made(item.GenerateChild(nullptr, nullptr, id.id, FALSE));
    ASSERT_TRUE(made);
    EXPECT_EQ(0xC3, made->GetItemType());
    WIN32_FIND_DATAW data{};
    made->GetFindData(&data);
    EXPECT_EQ(0x20u, data.dwFileAttributes & 0x30);
    EXPECT_EQ(5u, data.nFileSizeLow);
}

}  // namespace
