// "/v5/filesystem" over a real loopback client, on the facade with its
// cache over a SQLite file and a tree handler: listings by parent, lookups
// with encoded and decoded parameters, creating, deleting, moving and
// refreshing, the shapes that answer 404, failures as Node errors with
// valid statuses, requests running at once on their own threads, and the
// key rule.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <memory>
#include <thread>

#include "FileSystemHttpHandler.h"
#include "FsApi.h"
#include "localapi_support.h"
#include "remotefs_support.h"

using localapi::Answer;

namespace {

// Each test starts with freshly built services and the same small tree, so what one test creates,
// moves or deletes can't reach the next. Requests go through the real server, while tree() lets a
// test look behind it at what is stored and which calls were made.
class FileSystemApi : public localapi::ServerFixture {
protected:
    // The base goes first because it supplies tmp and server, which the next lines use. An item's
    // full path is its parent path, ">" and its id, so "f1" is found at "remote>acc>docs>f1". The
    // id "a%2Fb" holds a literal percent sequence on purpose: it tells a lookup that decodes its
    // parameter from one that does not. "empty" is a folder without children, for the empty
    // listing.
    void SetUp() override {
        ServerFixture::SetUp();
        services = std::make_unique<remotefs::RemoteServices>(tmp.path());
        server->registerHandler(QStringLiteral("/v5/filesystem"), new Core::FileSystemHttpHandlerFactory());
        tree().add("remote", "acc", "Account", "folder");
        tree().add("remote>acc", "docs", "Docs", "folder");
        tree().add("remote>acc", "a%2Fb", "a b.txt", "file");
        tree().add("remote>acc>docs", "f1", "one.txt", "file", "/Docs/one.txt");
        tree().add("remote>acc>docs", "f2", "two.txt", "file", "/Docs/two.txt");
        tree().add("remote>acc", "empty", "Empty", "folder");
    }
    // The services are released after the base is torn down, so they are still there for whatever
    // the base does while it shuts down.
    void TearDown() override {
        ServerFixture::TearDown();
        services.reset();
    }
    // Only valid between SetUp and TearDown, as it dereferences services.
    remotefs::TreeHandler& tree() { return *services->tree; }

    // Without withKey the request has no Authorization header at all, rather than one with a wrong
    // key, so a test can put the key into the body instead.
    Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                bool withKey = true) {
        const std::string header = withKey ? "Authorization: Bearer " + key() + "\r\n" : std::string();
        return exchange(request(method, target, body, header));
    }
    // A body that is not a JSON array yields an empty list, so an error answer shows up as a plain
    // mismatch with the expected ids, still in the order of the answer.
    static QStringList ids(const Answer& answer) {
        QStringList out;
        for (const QJsonValue& v : QJsonDocument::fromJson(answer.body.toUtf8()).array())
            out << v.toObject().value("id").toString();
        return out;
    }
    // The whole object is compared, so a member too many fails just like a missing one. The error
    // members sit at the top level of the body, not inside an "error" object.
    static void expectNodeError(const Answer& answer, int status, const QJsonObject& body, const char* what) {
        EXPECT_EQ(status, answer.status) << what;
        EXPECT_EQ(body, answer.json()) << what << " " << answer.body.toStdString();
        EXPECT_EQ(QStringLiteral("application/json; charset=utf-8"), answer.header("content-type")) << what;
    }

    std::unique_ptr<remotefs::RemoteServices> services;
};

// Just the code, with no message: an answer that explained itself with "user_message" would not be
// equal to this.
const QJsonObject kNotFound{{"code", 404}};

}  // namespace

TEST_F(FileSystemApi, ListsByParentWithTheItemsJson) {
    // "%3E" is the encoded ">", so the parent arrives as "remote>acc>docs".
    Answer listing = call("GET", "/v5/filesystem/files?parent=remote%3Eacc%3Edocs");
    ASSERT_EQ(200, listing.status) << listing.body.toStdString();
    EXPECT_EQ(QStringList({"f1", "f2"}), ids(listing));
    const QJsonObject first = QJsonDocument::fromJson(listing.body.toUtf8()).array().at(0).toObject();
    EXPECT_EQ(QStringLiteral("remote>acc>docs>f1"), first.value("id_path").toString());
    EXPECT_EQ(QStringLiteral("one.txt"), first.value("name").toString());
    // "__type__" comes first in every item.
    EXPECT_TRUE(listing.body.contains(QRegularExpression(QStringLiteral("^\\[\\{\\s*\"__type__\""))))
        << listing.body.toStdString();

    // The ">" is sent unencoded this time and is accepted too. A folder that exists but has no
    // children is an empty listing, not a 404.
    Answer empty = call("GET", "/v5/filesystem/files?parent=remote>acc>empty");
    EXPECT_EQ(200, empty.status);
    EXPECT_EQ(QStringLiteral("[]"), empty.body);

    // A method text that is none of the verbs is served as GET.
    EXPECT_EQ(QStringList({"f1", "f2"}), ids(call("PATCH", "/v5/filesystem/files?parent=remote%3Eacc%3Edocs")));

    // A root view that does not exist yet is made, empty.
    Answer fresh = call("GET", "/v5/filesystem/files?parent=elsewhere");
    // "elsewhere" has no ">" and is therefore a root. A missing child such as "remote>nobody" is
    // answered with 404 instead, as the next test shows.
    EXPECT_EQ(200, fresh.status);
    EXPECT_EQ(QStringLiteral("[]"), fresh.body);
}

TEST_F(FileSystemApi, ShapesThatAnswerNotFoundAndChangeNothing) {
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    // Several rows name things that do exist, so that only the shape can be the reason for the
    // 404. In the DELETE on "file/more", "%252F" decodes once to "%2F", which gives the stored id
    // "a%2Fb"; only the extra path part keeps that item from being deleted.
    const Case cases[] = {
        {"GET", "/v5/filesystem/files", ""},                           // no parent
        {"GET", "/v5/filesystem/files?parent=", ""},                   // empty parent
        {"POST", "/v5/filesystem/files?parent=remote%3Eacc", ""},      // listing by POST
        {"GET", "/v5/filesystem/files?parent=remote%3Enobody", ""},    // parent resolves to nothing
        {"GET", "/v5/filesystem/files/more?parent=remote%3Eacc", ""},  // a fourth part
        {"DELETE", "/v5/filesystem/file/more?path=remote%3Eacc%3Ea%252Fb", ""},
        {"POST", "/v5/filesystem/file/more", R"({"type":"file","parent":"remote>acc","name":"n"})"},
        {"GET", "/v5/filesystem/file?parent=remote%3Eacc", ""},  // neither id, name nor path
        {"GET", "/v5/filesystem/file?parent=remote%3Eacc&id=missing", ""},
        {"GET", "/v5/filesystem/unknown", ""},
        {"POST", "/v5/filesystem/file", R"({"type":"link","parent":"remote>acc","name":"n"})"},
        {"POST", "/v5/filesystem/file", "not json"},
        {"POST", "/v5/filesystem/file", "[1,2]"},
        {"POST", "/v5/filesystem/file", R"({"type":"file","parent":"remote>nobody","name":"n"})"},
        {"DELETE", "/v5/filesystem/file", ""},  // no path
        {"DELETE", "/v5/filesystem/file?path=remote%3Eacc%3Emissing", ""},
        {"POST", "/v5/filesystem/move", R"({"source_file":"remote>acc>missing","destination_dir":"remote>acc>docs"})"},
        {"POST", "/v5/filesystem/move", "{"},
        {"POST", "/v5/filesystem/refresh", ""},
    };
    for (const Case& c : cases) {
        Answer answer = call(c.method, c.target, c.body);
        expectNodeError(answer, 404, kNotFound, c.target);
    }
    // rfind(prefix, 0) finds the prefix only at position 0, so each recorded call must start with
    // none of the four changing commands. Lookups may be in the record, since some rows are
    // refused only after the tree was asked.
    for (const std::string& made : tree().calls())
        EXPECT_TRUE(made.rfind("mkfile", 0) != 0 && made.rfind("mkdir", 0) != 0 && made.rfind("del", 0) != 0 &&
                    made.rfind("move", 0) != 0)
            << made;
    // This is the item that the DELETE with the extra path part pointed at.
    EXPECT_TRUE(tree().has("remote>acc>a%2Fb"));
}

TEST_F(FileSystemApi, IdIsUsedAsSentWhileParentNameAndPathAreDecoded) {
    // The id "a%2Fb" travels percent-encoded and is looked up as it came.
    Answer byId = call("GET", "/v5/filesystem/file?parent=remote%3Eacc&id=a%2Fb");
    ASSERT_EQ(200, byId.status) << byId.body.toStdString();
    // Decoding the id would have turned it into "a/b", which the tree does not hold.
    EXPECT_EQ(QStringLiteral("a%2Fb"), byId.json().value("id").toString());
    EXPECT_EQ(QStringLiteral("class Tavela::FileSystem::FSItem"), byId.json().value("__type__").toString());

    // Here "%20" has to become a blank to match "a b.txt". The result is the same item as above,
    // reached by its name.
    Answer byName = call("GET", "/v5/filesystem/file?parent=remote%3Eacc&name=a%20b.txt");
    EXPECT_EQ(QStringLiteral("a%2Fb"), byName.json().value("id").toString());

    // The path is made of names, not ids, and starts below the parent: "Docs/two.txt" under
    // "remote>acc" leads to the item with the id "f2".
    Answer byPath = call("GET", "/v5/filesystem/file?parent=remote%3Eacc&path=Docs%2Ftwo.txt");
    EXPECT_EQ(QStringLiteral("f2"), byPath.json().value("id").toString());

    // id before name, name before path.
    EXPECT_EQ(
        QStringLiteral("f1"),
        call("GET", "/v5/filesystem/file?parent=remote%3Eacc%3Edocs&id=f1&name=two.txt").json().value("id").toString());
    // The path alone would have led to "f2", so getting "docs" shows that the name won. The
    // unknown parameter x does no harm.
    EXPECT_EQ(QStringLiteral("docs"),
              call("GET", "/v5/filesystem/file?parent=remote%3Eacc&name=Docs&path=Docs%2Ftwo.txt&x=1")
                  .json()
                  .value("id")
                  .toString());

    // The record shows the text as it reached the tree: the id still encoded, the name and the
    // path decoded. It is kept in a local so that begin and end belong to the same vector.
    const std::vector<std::string> calls = tree().calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "getItemById remote>acc a%2Fb"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "getItemByName remote>acc a b.txt"));
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "getItemByPath remote>acc Docs/two.txt"));
}

// The steps form a chain, each working on what the one before left behind, so their order matters.
TEST_F(FileSystemApi, CreatesDeletesMovesAndRefreshes) {
    Answer folder = call("POST", "/v5/filesystem/file", R"({"type":"folder","parent":"remote>acc","name":"New"})");
    ASSERT_EQ(200, folder.status) << folder.body.toStdString();
    // The tree forms the id of a new item as "new-" and the name, so "New" becomes "new-New". The
    // following requests build their paths on that.
    EXPECT_EQ(QStringLiteral("remote>acc>new-New"), folder.json().value("id_path").toString());
    EXPECT_EQ(QStringLiteral("folder"), folder.json().value("type").toString());

    Answer file = call("POST", "/v5/filesystem/file", R"({"type":"file","parent":"remote>acc>new-New","name":"f"})");
    ASSERT_EQ(200, file.status);
    EXPECT_TRUE(tree().has("remote>acc>new-New>new-f"));

    // A move changes the parent and, with "destination_filename", the name, but keeps the id: the
    // item is now called "moved.txt" and is still found as "new-f" under its new parent.
    Answer moved = call("PUT", "/v5/filesystem/move",
                        R"({"source_file":"remote>acc>new-New>new-f","destination_dir":"remote>acc>docs",
                            "destination_filename":"moved.txt"})");
    ASSERT_EQ(200, moved.status) << moved.body.toStdString();
    EXPECT_EQ(QStringLiteral("moved.txt"), moved.json().value("name").toString());
    EXPECT_TRUE(tree().has("remote>acc>docs>new-f"));
    EXPECT_FALSE(tree().has("remote>acc>new-New>new-f"));

    Answer deleted = call("DELETE", "/v5/filesystem/file?path=remote%3Eacc%3Edocs%3Enew-f");
    EXPECT_EQ(204, deleted.status);
    // A 204 has no body, and so no content type either.
    EXPECT_TRUE(deleted.body.isEmpty());
    EXPECT_FALSE(deleted.has("content-type"));
    EXPECT_FALSE(tree().has("remote>acc>docs>new-f"));

    // Checked before the request as well, so that the flag seen afterwards can only come from the
    // refresh. The refresh takes a path like "/Docs", not a path of ids.
    EXPECT_FALSE(services->cache->getState("/Docs")->forceDirList);
    Answer refreshed = call("POST", "/v5/filesystem/refresh", R"({"path":"/Docs"})");
    EXPECT_EQ(204, refreshed.status);
    EXPECT_TRUE(services->cache->getState("/Docs")->forceDirList);
}

TEST_F(FileSystemApi, FailuresAreNodeErrorsWithValidStatuses) {
    // Thrown while a command runs: 500 and the message.
    tree().failWith(22, "Not permitted here");
    // The 22 given to the tree does not show up anywhere: status and body both say 500, and only
    // the message gets through.
    expectNodeError(call("GET", "/v5/filesystem/files?parent=remote%3Eacc%3Edocs"), 500,
                    QJsonObject{{"code", 500}, {"user_message", "Not permitted here"}}, "listing");
    // From here on it is the facade's factory that throws, so the tree is set back to no failure.
    tree().failWith(0, "");

    // Thrown before the command (the facade cannot be had): the error's code
    // stays in the body, and a code outside the error range answers 500.
    Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::FileSystem>(
        true, [](const std::string&) -> std::shared_ptr<Tavela::FileSystem::FileSystem> {
            throw Tavela::Foundation::AppError(5, "No file system here");
        });
    // Status and body differ here: 5 is no HTTP error status, so 500 goes on the wire while the
    // body keeps the 5.
    expectNodeError(call("GET", "/v5/filesystem/files?parent=remote"), 500,
                    QJsonObject{{"code", 5}, {"user_message", "No file system here"}}, "code 5");
    Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::FileSystem>(
        true, [](const std::string&) -> std::shared_ptr<Tavela::FileSystem::FileSystem> {
            throw Tavela::Foundation::AppError(503, "Busy");
        });
    // 503 is a valid error status and is used for both.
    expectNodeError(call("GET", "/v5/filesystem/files?parent=remote"), 503,
                    QJsonObject{{"code", 503}, {"user_message", "Busy"}}, "code 503");
    Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::FileSystem>(
        true, [](const std::string&) -> std::shared_ptr<Tavela::FileSystem::FileSystem> {
            throw std::runtime_error("out of order");
        });
    // A plain exception has no code of its own, so the body says 500 too, with the text of what()
    // as the message.
    expectNodeError(call("GET", "/v5/filesystem/files?parent=remote"), 500,
                    QJsonObject{{"code", 500}, {"user_message", "out of order"}}, "other exception");
}

TEST_F(FileSystemApi, RequestsRunAtOnceOnThreadsOfTheirOwn) {
    // Each listing is held until three are in the tree, so the test depends on the server running
    // them side by side instead of on lucky timing.
    tree().holdListingsUntil(3);
    std::vector<std::unique_ptr<localapi::RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<localapi::RawClient>());
        clients.back()->pieces = {request("GET", "/v5/filesystem/files?parent=remote%3Eacc%3Edocs", std::string(),
                                          "Authorization: Bearer " + key() + "\r\n")};
        clients.back()->start(port());
    }
    // Waits by polling the done flags and joins only afterwards, so the main thread is not stuck
    // in a join while the requests are still being served.
    ASSERT_TRUE(localapi::spinUntil([&] {
        for (const auto& c : clients)
            if (!c->done) return false;
        return true;
    }));
    for (auto& c : clients) {
        // The client's thread fills received, so it has to be finished before the answer is read.
        c->thread.join();
        const Answer answer = localapi::parseAnswer(c->received);
        EXPECT_EQ(200, answer.status);
        EXPECT_EQ(QStringList({"f1", "f2"}), ids(answer));
    }
    // All three listings were in the tree at the same time, none on the
    // main thread.
    EXPECT_EQ(3, tree().mostListingsAtOnce());
    const auto threads = tree().listingThreads();
    ASSERT_EQ(3u, threads.size());
    // The test body itself runs on the main thread, so its own id is the one no listing may have.
    for (const auto& id : threads) EXPECT_NE(std::this_thread::get_id(), id);
}

TEST_F(FileSystemApi, EveryRequestNeedsTheKeyAndNoAnswerIsForOtherOrigins) {
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    // Reading, deleting, moving and creating are all tried, on parents and items that exist in the
    // tree, so that a 401 can only be about the key.
    const Case cases[] = {
        {"GET", "/v5/filesystem/files?parent=remote%3Eacc", ""},
        {"DELETE", "/v5/filesystem/file?path=remote%3Eacc%3Edocs", ""},
        {"POST", "/v5/filesystem/move", R"({"source_file":"remote>acc>docs","destination_dir":"remote"})"},
        {"POST", "/v5/filesystem/file", R"({"type":"folder","parent":"remote>acc","name":"x"})"},
    };
    for (const Case& c : cases) {
        Answer refused = call(c.method, c.target, c.body, false);
        EXPECT_EQ(401, refused.status) << c.target;
        // call() sends either the right key or none, so the wrong one is put together by hand.
        Answer wrong = exchange(request(c.method, c.target, c.body, "Authorization: Bearer not-the-key\r\n"));
        EXPECT_EQ(401, wrong.status) << c.target;
    }
    EXPECT_TRUE(tree().has("remote>acc>docs"));
    // Not even a lookup was made for a refused request. This has to stand before the accepted
    // requests below, which do reach the tree.
    EXPECT_TRUE(tree().calls().empty());

    // The key may also come in the body.
    Answer inBody =
        call("POST", "/v5/filesystem/file",
             R"({"type":"folder","parent":"remote>acc","name":"k","authorization_key":")" + key() + "\"}", false);
    EXPECT_EQ(200, inBody.status);
    Answer listing = call("GET", "/v5/filesystem/files?parent=remote%3Eacc");
    // An admitted request gets no permission for other origins either.
    EXPECT_FALSE(listing.has("access-control-allow-origin"));
    EXPECT_EQ(QStringLiteral("origin, content-type, accept"), listing.header("access-control-allow-headers"));
}
