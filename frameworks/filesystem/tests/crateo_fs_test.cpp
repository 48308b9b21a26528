// The package-exchange trees against the loopback stand-in: the mailboxes,
// feed pages (mailbox codes, page sizes, "next" and finished, packages
// without a package link, failing feeds), request creation, and the files
// of a package with their ids and index errors.
#include <stdexcept>

#include "AppError.h"
#include "AuthError.h"
#include "CrateoFS.h"
#include "crateo_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Testing::ApiStub;

ApiStub* fstest::CrateoFixture::stub = nullptr;

namespace {

class CrateoTrees : public fstest::CrateoFixture {
protected:
    // Serving the same path again replaces the earlier answer, which lets a test change the feed
    // between two listings.
    void serveFeed(const std::string& feedPath, const std::string& body, int status = 200) {
        stub->route("GET", feedPath, status, body);
    }
};

}  // namespace

TEST_F(CrateoTrees, MailboxesWithoutAnyServerCall) {
    CrateoBoxFS boxes;
    ListOptions options;
    auto items = boxes.list(top, options);
    ASSERT_EQ(3u, items.size());
    // Each row is id, name and box_type. The id also becomes the last step of the id path, after
    // ">".
    const std::vector<std::vector<std::string>> expected = {
        {"1", "Inbox", "inbox"}, {"2", "Sent", "sent"}, {"3", "Archived", "archived"}};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(expected[i][0], items[i]->id());
        EXPECT_EQ(expected[i][1], items[i]->name());
        EXPECT_EQ(expected[i][2], items[i]->getProp("box_type"));
        EXPECT_EQ("/Exchange/" + expected[i][1], items[i]->path());
        EXPECT_EQ(top->idPath() + ">" + expected[i][0], items[i]->idPath());
        EXPECT_EQ("crateo_box", items[i]->parentFileSystem());
        EXPECT_EQ("crateo_packages", items[i]->childFileSystem());
        EXPECT_EQ("box", items[i]->type());
        EXPECT_EQ("cx", items[i]->accountId());
        EXPECT_TRUE(items[i]->isValid());
        EXPECT_FALSE(items[i]->isWritable());
    }
    // The three mailboxes are the whole level, so a single call reports the total and ends the
    // listing.
    EXPECT_EQ(3, options.total);
    EXPECT_TRUE(options.finished);
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(CrateoTrees, FeedRequestsByMailboxAndPageSize) {
    struct Case {
        std::string boxType;
        int32_t perPage;
        std::string feedPath;
        std::string query;
    };
    // The box type "archived" asks for the feed named "archive". Page sizes up to 25 go through as
    // they are, so 10 stays 10, while 100 is cut to 25.
    const std::vector<Case> cases = {
        {"inbox", 10, "/feeds/inbox.atom", "page=2&count=10"},
        {"sent", 25, "/feeds/sent.atom", "page=2&count=25"},
        {"archived", 100, "/feeds/archive.atom", "page=2&count=25"},  // at most 25 per page
        {"", 5, "/feeds/inbox.atom", "page=2&count=5"},               // empty: the inbox
        {"bogus", 5, "/feeds/inbox.atom", "page=2&count=5"},          // unknown: the inbox
    };
    CrateoPackageFS packages;
    for (const auto& c : cases) {
        // Three of the five cases ask for the inbox feed, so the recorded requests are cleared to
        // make the count of one hold for each case. The discovery answer is then served anew,
        // ahead of the feed.
        stub->clear();
        stub->route("GET", "/crateo", 200, discovery());
        serveFeed(c.feedPath, fstest::crateoFeed("", false));
        auto box = std::make_shared<CrateoBoxFSItem>(top, 1);
        // The item is built as the inbox and then given another box type, which shows that the
        // property picks the feed and not the item's number.
        box->setProp("box_type", c.boxType);
        ListOptions options;
        options.page = 2;
        options.perPage = c.perPage;
        EXPECT_TRUE(packages.list(box, options).empty()) << c.boxType;
        auto feeds = sent(c.feedPath);
        ASSERT_EQ(1u, feeds.size()) << c.boxType;
        EXPECT_NE(std::string::npos, feeds[0].target.find(c.query)) << feeds[0].target;
        // The account's credentials went along.
        EXPECT_FALSE(feeds[0].header("Authorization").empty());
    }
}

TEST_F(CrateoTrees, PagesNextLinksAndFinished) {
    CrateoPackageFS packages;
    auto inbox = std::make_shared<CrateoBoxFSItem>(top, 1);
    // The empty last argument leaves the second entry without its package link. The first has a
    // link and one file.
    const std::string entries = fstest::crateoEntry("p1", "Figures", "drex://xfer@crateo.test/pkgs/1",
                                                    {"drex://xfer@crateo.test/pkgs/1/a.txt"}) +
                                fstest::crateoEntry("p2", "No link", "");

    serveFeed("/feeds/inbox.atom", fstest::crateoFeed(entries, true));
    ListOptions options;
    auto page = packages.list(inbox, options);
    ASSERT_EQ(2u, page.size());
    EXPECT_FALSE(options.finished);  // a "next" link: more to come
    EXPECT_EQ(-1, options.total);    // not set
    EXPECT_EQ("p1", page[0]->id());
    EXPECT_EQ("Figures", page[0]->name());
    EXPECT_EQ("/Exchange/Inbox/Figures", page[0]->path());
    EXPECT_EQ("package", page[0]->type());
    EXPECT_EQ("2026-02-03T04:05:06Z", page[0]->modTime());
    EXPECT_EQ("crateo_packages", page[0]->parentFileSystem());
    EXPECT_EQ("crateo_files", page[0]->childFileSystem());
    EXPECT_EQ("drex://xfer@crateo.test/pkgs/1", page[0]->getProp("drex_url"));
    EXPECT_TRUE(page[0]->isValid());
    EXPECT_FALSE(page[0]->isWritable());
    EXPECT_TRUE(page[0]->canRead());
    EXPECT_EQ("inbox", page[0]->getProp("box_type"));  // the props come down from the mailbox
    // The item keeps the parsed package, files included. CrateoFilesFS lists from this data and
    // needs no request of its own.
    auto asPackage = std::dynamic_pointer_cast<CrateoPackageFSItem>(page[0]);
    ASSERT_TRUE(asPackage && asPackage->package);
    EXPECT_EQ(1u, asPackage->package->files.size());
    // A package without a package link: listed, not valid, no address.
    EXPECT_EQ("No link", page[1]->name());
    // The package still appears in the listing, so the user can see it; the invalid state and the
    // empty URL mark it as one that can't be transferred.
    EXPECT_FALSE(page[1]->isValid());
    EXPECT_EQ("", page[1]->getProp("drex_url"));

    serveFeed("/feeds/inbox.atom", fstest::crateoFeed(entries, false));
    ListOptions last;
    EXPECT_EQ(2u, packages.list(inbox, last).size());
    EXPECT_TRUE(last.finished);

    serveFeed("/feeds/inbox.atom", fstest::crateoFeed("", true));
    ListOptions empty;
    EXPECT_TRUE(packages.list(inbox, empty).empty());
    EXPECT_TRUE(empty.finished);  // an empty page ends the listing, "next" or not
}

TEST_F(CrateoTrees, FailingFeedsRaiseAuthErrors) {
    CrateoPackageFS packages;
    auto inbox = std::make_shared<CrateoBoxFSItem>(top, 1);
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Every failing status tried here becomes an AuthError, even 500 and 404. The message is the
    // body of the answer, except for 401 and 403, where it is the id of the account that was
    // refused.
    const std::vector<Case> cases = {
        {500, "<html>feed store down</html>", "<html>feed store down</html>"},
        {404, "no such mailbox", "no such mailbox"},
        {401, "who are you", "cx"},  // the account id, not the body
        {403, "not yours", "cx"},
    };
    for (const auto& c : cases) {
        serveFeed("/feeds/inbox.atom", c.body, c.status);
        ListOptions options;
        try {
            packages.list(inbox, options);
            ADD_FAILURE() << "no error for " << c.status;
        } catch (const AuthError& e) {
            EXPECT_EQ(c.status, e.code());
            EXPECT_EQ("cx", e.accountId());
            EXPECT_EQ(c.message, e.what());
        }
    }
}

TEST_F(CrateoTrees, RequestsOnlyForKnownPackageAccounts) {
    CrateoPackageFS packages;
    auto inbox = std::make_shared<CrateoBoxFSItem>(top, 1);
    auto request = packages.createApiRequest(inbox, "crateo");
    // The request carries the password and the bearer token side by side; only the access key
    // stays empty.
    EXPECT_EQ(account->host, request.url().toString());
    EXPECT_EQ("alice", request.user());
    EXPECT_EQ("secret-cx", request.password());
    EXPECT_EQ("bearer-cx", request.bearerToken());
    EXPECT_EQ("", request.accessKey());

    // Another kind of API, or the right one in the wrong case, gives a request without a URL and
    // no exception.
    EXPECT_EQ("", packages.createApiRequest(inbox, "node").url().toString());
    EXPECT_EQ("", packages.createApiRequest(inbox, "Crateo").url().toString());

    auto lost = std::make_shared<CrateoBoxFSItem>(top, 1);
    // The item took its account from the parent; overwriting the id makes it point to an account
    // that isn't known. The second item's account does exist but has no package services, and both
    // must end in the same error.
    lost->m_accountId = "gone";
    auto plain = std::make_shared<Account>();
    plain->id = "plain";
    services.accounts->put(plain);
    auto noServices = std::make_shared<CrateoBoxFSItem>(top, 1);
    noServices->m_accountId = "plain";
    for (const auto& item : {lost, noServices}) {
        try {
            packages.createApiRequest(item, "crateo");
            ADD_FAILURE() << item->accountId();
        } catch (const AppError& e) {
            EXPECT_EQ(1000, e.code());
            EXPECT_STREQ("Invalid crateo account", e.what());
        }
    }
    // A listing of such a mailbox fails the same way, before any request.
    stub->clear();
    ListOptions options;
    EXPECT_THROW(packages.list(lost, options), AppError);
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(CrateoTrees, FilesOfAPackageWithTheirIds) {
    CrateoFilesFS files;
    // The URLs cover a plain name, an escaped space, and a password with a query. The names
    // expected are the last path segments, unescaped and without the query, so b%20c.bin becomes
    // "b c.bin".
    auto package = packageItem("drex://xfer@crateo.test/pkgs/1",
                               {"drex://xfer@crateo.test/pkgs/1/a.txt", "drex://xfer@crateo.test/pkgs/1/b%20c.bin",
                                "drex://xfer:pw@crateo.test/pkgs/1/d.csv?token=T"});
    ListOptions options;
    auto items = files.list(package, options);
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(3, options.total);
    EXPECT_TRUE(options.finished);
    const std::vector<std::string> names = {"a.txt", "b c.bin", "d.csv"};
    for (size_t i = 0; i < items.size(); ++i) {
        // A file's id is its position in the package, counted from 0. It therefore means something
        // only together with that package.
        EXPECT_EQ(std::to_string(i), items[i]->id());
        EXPECT_EQ(package->idPath() + ">" + std::to_string(i), items[i]->idPath());
        EXPECT_EQ(names[i], items[i]->name());
        EXPECT_EQ("/Exchange/Inbox/Figures/" + names[i], items[i]->path());
        EXPECT_EQ("text/plain", items[i]->type());
        EXPECT_EQ(5u, items[i]->size());
        EXPECT_EQ("2026-02-03T04:05:06Z", items[i]->modTime());
        EXPECT_EQ("crateo_files", items[i]->parentFileSystem());
        EXPECT_TRUE(items[i]->isValid());
        EXPECT_FALSE(items[i]->canBrowse());
        EXPECT_FALSE(items[i]->isWritable());
    }
    // The name drops the query, but the stored URL keeps it along with the password, since the
    // transfer is built from this property.
    EXPECT_EQ("drex://xfer:pw@crateo.test/pkgs/1/d.csv?token=T", items[2]->getProp("drex_url"));

    auto second = files.getItemById(package, "1");
    ASSERT_TRUE(second);
    EXPECT_EQ("b c.bin", second->name());
    EXPECT_TRUE(files.supportsGetItemById());

    // With three files the valid ids are 0 to 2, so "3" is the first one past the end. "-1" is
    // read as a number and then refused by the same range check.
    for (const std::string id : {"7", "3", "-1"}) {
        try {
            files.getItemById(package, id);
            ADD_FAILURE() << id;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("invalid vector<T> subscript", e.what()) << id;
        }
    }
    try {
        files.getItemById(package, "x");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("invalid stoi argument", e.what());
    }
    try {
        // This is also an out_of_range, but from reading the number and not from the lookup. Only
        // the text tells the two apart.
        files.getItemById(package, "99999999999");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("stoi argument out of range", e.what());
    }
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(CrateoTrees, FilesWithoutTypeAndParentsWithoutPackage) {
    CrateoFilesFS files;
    // The empty last argument leaves the file without a content type, and the listing then falls
    // back to "file".
    auto package = packageItem("drex://xfer@crateo.test/pkgs/1", {"drex://xfer@crateo.test/pkgs/1/raw"}, "");
    ListOptions options;
    auto items = files.list(package, options);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("file", items[0]->type());

    // Not a package item, or one without its package: nothing, the options
    // left alone.
    auto bare = std::make_shared<CrateoPackageFSItem>();
    auto box = std::make_shared<CrateoBoxFSItem>(top, 1);
    // The casts give both items the one type that a braced list in a range-based for needs.
    for (const std::shared_ptr<FSItem>& parent : {std::shared_ptr<FSItem>(bare), std::shared_ptr<FSItem>(box)}) {
        ListOptions untouched;
        // A total of 42 is a value no listing here would produce, so any write to the options
        // would show.
        untouched.total = 42;
        EXPECT_TRUE(files.list(parent, untouched).empty());
        EXPECT_EQ(42, untouched.total);
        EXPECT_FALSE(untouched.finished);
        // The parent is checked before the id: a parent without a package gives null, where a bad
        // id in a real package throws.
        EXPECT_EQ(nullptr, files.getItemById(parent, "0"));
    }
}

TEST_F(CrateoTrees, PackageItemReadBackListsItsFiles) {
    auto package = packageItem("drex://xfer@crateo.test/pkgs/1", {"drex://xfer@crateo.test/pkgs/1/a.txt"});
    // Writing and reading both go through the base type, so the JSON has to say which kind of item
    // it holds. If that were lost, the cast would give null. The package data must survive as
    // well, because the listing below has no other source for the file.
    auto back = std::dynamic_pointer_cast<CrateoPackageFSItem>(
        Tavela::Foundation::fromJsonString<FSItem>(Tavela::Foundation::toJsonString<FSItem>(package, true)));
    ASSERT_TRUE(back);
    CrateoFilesFS files;
    ListOptions options;
    auto items = files.list(back, options);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("a.txt", items[0]->name());
    EXPECT_EQ("drex://xfer@crateo.test/pkgs/1/a.txt", items[0]->getProp("drex_url"));
}
