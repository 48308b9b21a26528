// The Files feed processor and the Files package entry against the API
// stand-in: the self and workspaces queries and how they fail, the packages
// query and its paging, the skip rules with their lines, workspaces that
// are passed over, null answers of the client, and the entry's feed fields.
#include <gtest/gtest.h>

#include <QDateTime>

#include <map>
#include <string>

#include "FilesFeedTestSupport.h"
#include "StubbedAppFixture.h"
#include "accounts/FeedProcessor.h"
#include "accounts/FilesPackageEntry.h"

using Core::FilesFeedProcessor;
using Core::FilesPackageEntry;
using filestest::NullSwitch;
using filestest::Package;
using filestest::Workspace;
using Qk::Syndication::AtomEntry;
using Tavela::Testing::ApiStub;

namespace {

qint64 ms(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }

QStringList ids(const QList<AtomEntry*>& entries) {
    QStringList out;
    for (const AtomEntry* e : entries) out.append(e->id());
    return out;
}

// name=value pairs of a request target's query.
std::map<std::string, std::string> queryOf(const std::string& target) {
    std::map<std::string, std::string> out;
    const size_t q = target.find('?');
    if (q == std::string::npos) return out;
    const QStringList pairs = QString::fromStdString(target.substr(q + 1)).split(QLatin1Char('&'));
    for (const QString& pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        out[pair.left(eq).toStdString()] = pair.mid(eq + 1).toStdString();
    }
    return out;
}

class FilesFeedTest : public StubbedAppFixture {
protected:
    static void SetUpTestSuite() {
        StubbedAppFixture::SetUpTestSuite();
        filestest::registerFilesApi();
    }
    void SetUp() override {
        StubbedAppFixture::SetUp();
        NullSwitch::clear();
    }
    void TearDown() override {
        NullSwitch::clear();
        AppFixture::TearDown();
    }

    QList<AtomEntry*> check(const QStringList& skip = {}, qint64 start = 0, qint64 saved = 0, int pages = 25) {
        Tavela::Http::HttpRequest request(Tavela::Http::HttpUrl(stub->baseUrl() + "/api/v1"), "", "", "user-token", "");
        error = QStringLiteral("stale");
        return processor.processFeed(request, skip, start, saved, pages, 0, &error);
    }
    // The targets received on a path, in order.
    std::vector<std::string> received(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r.target);
        return out;
    }

    FilesFeedProcessor processor;
    QString error;
};

}  // namespace

// The self and workspaces answers that end a check, with the error text
// the inbox gets; nothing is asked after them.
TEST_F(FilesFeedTest, FailedAccountQueriesEndTheCheck) {
    struct Case {
        const char* name;
        int selfStatus;
        int workspacesStatus;
        std::set<std::string> nulls;
        const char* error;
        size_t requests;
    } cases[] = {
        {"self refused", 401, 200, {}, "Self query failed - Http code: 401 Unauthorized", 1},
        {"self null", 200, 200, {"self"}, "Self query returned NULL", 0},
        {"workspaces 300 is no success", 200, 300, {}, "Workspaces query failed - Http code: 300", 2},
        {"workspaces failed", 200, 500, {}, "Workspaces query failed - Http code: 500", 2},
        {"workspaces null", 200, 200, {"workspaces"}, "Workspace query returned NULL", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        record();
        stub->route("GET", "/api/v1/self", c.selfStatus, filestest::selfJson("u1", "u1"));
        stub->route("GET", "/api/v1/workspaces", c.workspacesStatus, filestest::workspacesJson({{"W1", "One"}}));
        NullSwitch::set(c.nulls);
        QList<AtomEntry*> entries = check();
        EXPECT_TRUE(entries.isEmpty());
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.error))) << error.toStdString();
        EXPECT_EQ(c.requests, stub->requests().size());
        qDeleteAll(entries);
    }
}

// What the server receives: self with the default workspace embedded, the
// workspaces of which the user is a member (with the user id only when
// the self answer names one), and the packages query's exact parameters.
TEST_F(FilesFeedTest, QueriesAsTheServerSeesThem) {
    for (const std::string userId : {"u7", ""}) {
        SCOPED_TRACE(userId);
        stub->clear();
        filestest::serveAccount(*stub, {{"W1", "One"}});
        stub->route("GET", "/api/v1/self", 200, filestest::selfJson("u1", userId));
        filestest::servePackages(*stub, "W1", 1, {}, 0);
        QList<AtomEntry*> entries = check();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(received("/api/v1/self"), std::vector<std::string>{"/api/v1/self?embed[]=default_workspace"});
        const auto workspaces = received("/api/v1/workspaces");
        ASSERT_EQ(1u, workspaces.size());
        std::map<std::string, std::string> expected{{"member", "true"}};
        if (!userId.empty()) expected["user_id"] = userId;
        EXPECT_EQ(expected, queryOf(workspaces.front()));
        qDeleteAll(entries);
    }
    const auto packages = received("/api/v1/packages");
    ASSERT_EQ(1u, packages.size());  // "x-total-count" 0: one page
    const std::map<std::string, std::string> expected{
        {"archived", "false"}, {"has_content", "true"}, {"received", "true"},   {"sort", "-completed_at"},
        {"page", "1"},         {"per_page", "100"},     {"workspace_id", "W1"},
    };
    EXPECT_EQ(expected, queryOf(packages.front()));
}

// Each skip rule with its line, in order; the accepted packages of several
// workspaces come back oldest first; a workspace that is not the user's is
// never asked for; the entries carry the records of their workspace.
TEST_F(FilesFeedTest, SkipRulesAndTheOrderOfSeveralWorkspaces) {
    record();
    filestest::serveAccount(*stub, {{"W1", "One"}, {"W2", "Two"}, {"W3", "Not mine", false, "N3"}});
    const char* when = "2024-03-01T10:00:00Z";
    Package late{"late", "Late", "2024-03-05T00:00:00Z"};
    Package old{"old", "Old", "2024-01-01T00:00:00Z"};
    Package undated{"undated", "Undated", "yesterday"};
    Package incomplete{"incomplete", "I", when};
    incomplete.complete = false;
    Package archived{"archived", "A", when};
    archived.archived = true;
    Package deleted{"deleted", "D", when};
    deleted.deleted = true;
    Package expired{"expired", "E", when};
    expired.expired = true;
    Package empty{"empty", "C", when};
    empty.hasContent = false;
    // Archived and expired together: only the first rule's line.
    Package both{"both", "B", when};
    both.archived = both.expired = true;
    Package known{"known", "K", when};
    Package early{"early", "Early", "2024-03-02T00:00:00Z"};
    filestest::servePackages(*stub, "W1", 1,
                             {late, old, undated, incomplete, archived, deleted, expired, empty, both, known}, 10);
    Package middle{"middle", "Middle", "2024-03-03T00:00:00Z"};
    filestest::servePackages(*stub, "W2", 1, {middle, early}, 2);

    QList<AtomEntry*> entries = check({"known"}, ms("2024-02-01T00:00:00Z"));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(QStringList({"early", "middle", "late"}), ids(entries));
    const char* lines[] = {
        "Package id: old title: Old complete date is too old.  Complete date: ",
        "Package id: undated title: Undated has invalid complete date, skipping...",
        "Package id: incomplete title: I has complete=false, skipping...",
        "Package id: archived title: A has archived=true, skipping...",
        "Package id: deleted title: D has deleted=true, skipping...",
        "Package id: expired title: E has expired=true, skipping...",
        "Package id: empty title: C has hasContent=false, skipping...",
        "Package id: both title: B has archived=true, skipping...",
        "Package id: known title: K has already been downloaded, skipping...",
        "Adding package: Late id: late completedAt: 2024-03-05T00:00:00Z for processing.",
        "Searching packages in workspace: One",
        "Searching packages in workspace: Two",
    };
    for (const char* line : lines) EXPECT_TRUE(logged(QString::fromLatin1(line))) << line;
    EXPECT_FALSE(logged("Package id: both title: B has expired=true"));
    EXPECT_FALSE(logged("Searching packages in workspace: Not mine"));
    EXPECT_TRUE(received("/api/v1/nodes/N3").empty());
    EXPECT_EQ(2u, received("/api/v1/packages").size());

    // What an entry carries for its download.
    auto* first = qobject_cast<FilesPackageEntry*>(entries.value(0));
    ASSERT_TRUE(first);
    EXPECT_EQ("W2", first->workspace()->getId());
    EXPECT_EQ("https://n1.example:443", first->node()->getUrl());
    EXPECT_EQ("T", first->token()->getAccessToken());
    EXPECT_EQ("u1", first->self()->getId());
    EXPECT_EQ("early", first->package()->getId());
    qDeleteAll(entries);
}

// The page bound (the smaller of "x-total-count" and the page limit) and
// the sequence test: the next page only while the last dated package of a
// page is older than the saved value. An undated package does not move it.
TEST_F(FilesFeedTest, PagingOfOneWorkspace) {
    const qint64 saved = ms("2030-01-01T00:00:00Z");
    struct Case {
        const char* name;
        int pageLimit;
        int total;
        qint64 saved;
        const char* lastDate;  // of each page's last package
        size_t pages;
    } cases[] = {
        {"bound by the page limit", 2, 5, saved, "2024-01-01T00:00:00Z", 2},
        {"bound by the total count", 25, 3, saved, "2024-01-01T00:00:00Z", 3},
        {"a new inbox reads page one", 25, 5, 0, "2024-01-01T00:00:00Z", 1},
        {"a page at the saved value ends it", 25, 5, saved, "2030-01-01T00:00:00Z", 1},
        {"an undated last package does not move it", 25, 5, saved, "not a date", 1},
        {"page limit 0 means 10", 0, 50, saved, "2024-01-01T00:00:00Z", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        filestest::serveAccount(*stub, {{"W1", "One"}});
        for (int page = 1; page <= 12; ++page) {
            // A first package after the saved value, then the page's last.
            Package newer{"n" + std::to_string(page), "N", "2031-01-01T00:00:00Z"};
            Package last{"p" + std::to_string(page), "P", c.lastDate};
            filestest::servePackages(*stub, "W1", page, {newer, last}, c.total);
        }
        QList<AtomEntry*> entries = check({}, 0, c.saved, c.pageLimit);
        EXPECT_EQ(c.pages, received("/api/v1/packages").size());
        EXPECT_EQ(filestest::packagesTarget("W1", int(c.pages)), received("/api/v1/packages").back());
        qDeleteAll(entries);
    }
}

// A workspace whose node, token or packages query fails gives nothing;
// the next workspace is still searched and the check does not fail. A
// null packages answer is not asked again.
TEST_F(FilesFeedTest, AFailingWorkspaceCostsOnlyItsPackages) {
    struct Case {
        const char* name;
        std::set<std::string> nulls;
        int nodeStatus;
        int tokenStatus;
        const char* line;
    } cases[] = {
        {"node refused", {}, 404, 200, "NodesResponse Http code: 404"},
        {"node null", {"node"}, 200, 200, "Nodes query returned null."},
        {"token null", {"token"}, 200, 200, "Token query returned null."},
        {"token refused", {}, 200, 403, "TokenResponse Http code: 403"},
        {"packages null", {"packages"}, 200, 200, "Packages query returned null."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        record();
        filestest::serveAccount(*stub, {{"W1", "One", true, "N1"}, {"W2", "Two", true, "N2"}});
        stub->route("GET", "/api/v1/nodes/N1", c.nodeStatus, "{\"url\":\"https://n1.example\",\"access_key\":\"ak\"}");
        Tavela::Testing::StubAnswer first, then;
        first.status = c.tokenStatus;
        first.body = then.body = "{\"access_token\":\"T\"}";
        stub->route("POST", "/api/v1/oauth2/tavela/token", {first, then});
        filestest::servePackages(*stub, "W1", 1, {{"a", "A", "2024-01-01T00:00:00Z"}}, 1);
        filestest::servePackages(*stub, "W2", 1, {{"b", "B", "2024-01-02T00:00:00Z"}}, 1);
        // Only the first such call (the first workspace's) answers null.
        NullSwitch::set(c.nulls);
        QList<AtomEntry*> entries = check();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(logged(QString::fromLatin1(c.line))) << c.line;
        EXPECT_EQ(QStringList({"b"}), ids(entries));
        EXPECT_EQ(std::vector<std::string>{filestest::packagesTarget("W2", 1)}, received("/api/v1/packages"));
        qDeleteAll(entries);
        NullSwitch::clear();
    }
}

// The entry's feed fields from the package record.
TEST_F(FilesFeedTest, PackageEntryFields) {
    auto package = [](const Package& p) {
        auto record = std::make_shared<Tavela::Files::V1PackageInfo>();
        record->parse(filestest::packageJson(p));
        return record;
    };
    Package full{"P1", "Report", "2024-01-02T03:04:05.678Z"};
    full.note = "For you";
    FilesPackageEntry entry;
    entry.setPackage(package(full));
    EXPECT_EQ("P1", entry.id());
    EXPECT_EQ("Report", entry.title());
    EXPECT_EQ("For you", entry.content());
    EXPECT_EQ(ms("2024-01-02T03:04:05.678Z"), entry.sequenceId());
    EXPECT_EQ(entry.published(), entry.updated());
    EXPECT_EQ(ms("2024-01-02T03:04:05.678Z"), entry.published().toMSecsSinceEpoch());
    ASSERT_TRUE(entry.atomAuthor());
    EXPECT_EQ("u2", entry.atomAuthor()->id());
    EXPECT_EQ("u2@example.test", entry.atomAuthor()->email());
    EXPECT_EQ("Name u2", entry.atomAuthor()->name());
    EXPECT_EQ("user", entry.atomAuthor()->type());
    ASSERT_TRUE(entry.packageTo());
    EXPECT_EQ("u1", entry.packageTo()->id());
    EXPECT_FALSE(entry.node());

    Package bare{"P2", "Other", "2024-01-02T03:04:05.678Z"};
    bare.sender.clear();
    bare.recipient.clear();
    FilesPackageEntry second;
    second.setPackage(package(bare));
    EXPECT_FALSE(second.atomAuthor());
    EXPECT_TRUE(second.atomAuthors().isEmpty());
    EXPECT_FALSE(second.packageTo());
    EXPECT_EQ(entry.sequenceId(), second.sequenceId());
}
