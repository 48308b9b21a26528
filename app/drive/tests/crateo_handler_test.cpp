// The "/v5/crateo" paths over a real loopback client against the program's
// server, on the real account and inbox managers in a temporary home: the
// package-sending dialog with the files of a request, the inbox settings
// dialog through the GUI utilities' answerer, packages marked downloaded (in
// the "crateo_inbox" row), the inbox list without secrets, the sign-on page,
// path and method matching, the key and origin rules, and no answer or log
// line of the shell's paths with the run's key or a password in it.
#include <QApplication>
#include <QJsonArray>
#include <QPointer>

#include <mutex>

#include "AccountManager.h"
#include "OnSmallDisk.h"
#include "Settings.h"
#include "ShellApiFixture.h"
#include "dialogs/CrateoSettingsDialog.h"
#include "model/Account.h"
#include "model/CrateoSendRequest.h"
#include "model/TaskProperties.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"
#include "sendto/SendToDialog.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

using localapi::Answer;

namespace {

// Each test sends requests with call() and looks at windows only after settle(). The managers are
// the program's real ones, so a check can compare three views of the same data: the HTTP answer,
// the live task object and the row in the data file.
class CrateoApi : public ShellApiFixture {
protected:
    // The base fixture comes first because the managers fetched here work in the surroundings it
    // sets up. Accounts are loaded before the inbox tasks, as each inbox belongs to an account.
    void SetUp() override {
        ShellApiFixture::SetUp();
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        inboxes = Core::getCrateoInboxManager();
        // A fatal failure inside SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-loaded inbox table. TearDown still runs.
        ASSERT_EQ(0, inboxes->loadTasks().code());
    }
    // The order matters: windows go while the managers they were opened on still exist, then the
    // inbox manager, then the keychain's background work is waited for, then the accounts, and the
    // base fixture last.
    void TearDown() override {
        // The windows first, then delete: a send window takes its own popups
        // (combo box lists, the completer's list) with it.
        QList<QPointer<Coregui::SendToDialog>> dialogs;
        // The pointers are collected before anything is deleted, because deleting one window can
        // destroy other top-level widgets and would leave raw pointers from the widget list
        // dangling.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<Coregui::SendToDialog*>(w)) dialogs << d;
        // A QPointer reads as null once its object is gone, so a dialog already destroyed by an
        // earlier delete turns this into a delete of null, which does nothing.
        for (const auto& d : dialogs) delete d.data();
        inboxes.reset();
        // Waited for while the account manager is still held and before the base fixture ends, so
        // that no keychain work started by this test runs on into the next one.
        Qk::Core::Keychain::instance()->waitForBackground();
        accounts.reset();
        ShellApiFixture::TearDown();
    }

    // A stored account; with packages, its server offers the package service.
    Core::SAccount account(const QString& id, bool packages = true) {
        // The name is derived from the id, so account("acc-1") is called "acc-1-name". A test that
        // mixes up name and id therefore fails instead of passing by chance.
        Core::SAccount a = Core::AccountManager::createAccount(id + "-name", QStringLiteral("https://srv.example"),
                                                               QStringLiteral("ann"), QStringLiteral("pw-1"));
        // The fixed id has to be set before insert(), since the tests and the request bodies look
        // the account up by it.
        a->setId(id);
        if (packages) {
            // This one discovery entry is all that separates a package account from a plain one
            // here. Its address is on the loopback interface, so nothing outside the machine is
            // contacted.
            Core::CrateoServiceDiscovery discovery;
            discovery.fromVariantMap(
                QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, "https://127.0.0.1:1/pkgaccess"}});
            a->setCrateoServiceDiscovery(discovery);
        }
        accounts->insert(a);
        return a;
    }
    // Stores an inbox task for the account and returns the same shared object the manager was
    // given, so tests can compare pointers and watch its properties change. The account must
    // already be inserted.
    std::shared_ptr<Core::CrateoInboxTask> inbox(const Core::SAccount& a) {
        auto properties = Core::CrateoInboxManager::defaultProperties(a);
        // One folder for each account: for "acc-z" this is the path dir("inbox-acc-z"), which the
        // list test expects back as download_dir.
        properties->setDownloadDir(dir("inbox-") + a->id());
        // A recognisable text, so that the list test can search a whole answer for it.
        properties->setValue(Core::CrateoInboxProperties::kPassphrase, QStringLiteral("pp-secret-1"));
        auto task = Core::CrateoInboxManager::createTask(a, properties);
        inboxes->insert(task);
        return task;
    }
    // The package-sending windows open now.
    static QList<Coregui::SendToDialog*> sendDialogs() {
        // Built anew on each call. Qt also lists hidden top-level widgets, so a dialog that was
        // merely closed but not destroyed still counts. The pointers are plain ones: a caller that
        // deletes a dialog must not use the old list again.
        QList<Coregui::SendToDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<Coregui::SendToDialog*>(w)) out.append(d);
        return out;
    }
    // The inbox's row as a fresh read of the data file gives it.
    QStringList storedPackages(const QString& taskId) {
        // Goes to the database and not to the task, so it shows what was really stored. If there
        // is no row, the variant stays invalid and the result is an empty list, which fails a
        // comparison with expected ids.
        QVariant row;
        Core::getKVDatabase()->get(Core::CrateoInboxManager::kTable, taskId, row);
        return row.toMap().value(Core::CrateoInboxProperties::kPackagesDownloaded).toStringList();
    }

    // Both references are dropped by hand in TearDown. Left to the destructor, they would outlive
    // the base fixture's TearDown.
    QSharedPointer<Core::AccountManager> accounts;
    QSharedPointer<Core::CrateoInboxManager> inboxes;
};

// What a log line or an answer says in place of a body that is no JSON
// object.
QString unshown(const std::string& body) {
    // The count is taken after decoding from UTF-8, so it is in QString characters and not bytes.
    // For "{oops" the text says 5 characters.
    return QStringLiteral("[body of %1 characters not shown: no JSON object]").arg(QString::fromStdString(body).size());
}

}  // namespace

// The three entries cover a single value, an empty object and two values. The empty object adds no
// path. In the last one "C:/z" wins although "C:/y" is written first, because QJsonObject keeps
// its members sorted by key and "a" comes before "b".
TEST_F(CrateoApi, SendPackageOpensTheDialogWithTheFirstValueOfEachPath) {
    account("acc-1");
    const Answer a = call("POST", "/v5/crateo/sendpackage/showdialog",
                          R"({"account":"acc-1","paths":[{"source":"C:/x.txt"},{},{"b":"C:/y","a":"C:/z"}]})");
    ASSERT_EQ(200, a.status);
    EXPECT_EQ(QJsonObject(), a.json());
    // The answer does not wait for the window, so the dialog is looked for only after settle().
    settle();
    const QList<Coregui::SendToDialog*> dialogs = sendDialogs();
    // Fatal on purpose: first() on an empty list is undefined.
    ASSERT_EQ(1, dialogs.size());
    const QSharedPointer<Core::CrateoSendRequest> request = dialogs.first()->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(QStringLiteral("acc-1"), request->account);
    EXPECT_EQ((std::vector<std::string>{"C:/x.txt", "C:/z"}), request->paths);
    // The body names neither subject nor recipients, and the dialog's request must leave them
    // empty rather than fill in something.
    EXPECT_TRUE(request->subject.isEmpty());
    EXPECT_TRUE(request->to.isEmpty());
}

// A package goes from the account the request names or is refused: an id
// no account has opens nothing, and no other account is taken for it.
TEST_F(CrateoApi, SendPackageForAnUnknownAccountIsRefused) {
    // The second row shows that an id is matched without regard to letter case or surrounding
    // blanks: " ACC-1 " finds "acc-1". The third shows that a missing id, unlike an unknown one,
    // is accepted and opens a dialog.
    account("acc-1");
    struct Case {
        const char* body;
        int status;
        QString message;
        int dialogs;
    } cases[] = {
        {R"({"account":"acc-gone","paths":[{"s":"/x"}]})", 404, "Account id not found: acc-gone", 0},
        {R"({"account":" ACC-1 ","paths":[{"s":"/x"}]})", 200, QString(), 1},
        {R"({"paths":[{"s":"/x"}]})", 200, QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Answer a = call("POST", "/v5/crateo/sendpackage/showdialog", c.body);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.message.toStdString(), userMessage(a).toStdString());
        settle();
        EXPECT_EQ(c.dialogs, sendDialogs().size());
        // Without this the next row would count this row's dialog as well. The loop runs over its
        // own copy of the list, so deleting the widgets does not disturb it.
        for (auto* d : sendDialogs()) delete d;
    }
}

// This path answers 200 even to a body it cannot use, where the autodownload paths answer 400. The
// missing window is therefore the real check. "[1,2]" is valid JSON but no object, and counts as
// unusable too.
TEST_F(CrateoApi, SendPackageBodiesThatAreNoJsonObjectOpenNothing) {
    account("acc-1");
    for (const char* body : {"not json", "", "[1,2]", "{\"account\":"}) {
        SCOPED_TRACE(body);
        const Answer a = call("POST", "/v5/crateo/sendpackage/showdialog", body);
        EXPECT_EQ(200, a.status);
        settle();
        EXPECT_TRUE(sendDialogs().isEmpty());
    }
}

TEST_F(CrateoApi, InboxDialogOpensForTheNamedOrTheFirstPackageAccount) {
    // "acc-0" sorts before the others but offers no packages. If the fallback took simply the
    // first account, the rows without a name would not arrive at acc-b.
    account("acc-0", false);
    const auto b = account("acc-b");
    const auto c = account("acc-c");
    const auto taskB = inbox(b);
    const auto taskC = inbox(c);
    struct Case {
        const char* what;
        std::string body;
        std::shared_ptr<Core::CrateoInboxTask> task;
    } cases[] = {
        {"named", R"({"account":"acc-c"})", taskC},
        {"empty body: first package account in id order", "", taskB},
        {"empty account", R"({"account":""})", taskB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so the size of 1 below counts this request's dialog alone.
        requests.clear();
        const Answer a = call("POST", "/v5/crateo/autodownload/showdialog", c.body);
        ASSERT_EQ(200, a.status);
        EXPECT_EQ(QJsonObject(), a.json());
        settle();
        ASSERT_EQ(1u, requests.size());
        // The cast gives null for any other kind of dialog, which the next line turns into a
        // failure before the pointer is used.
        auto* dialog = qobject_cast<Coregui::CrateoSettingsDialog*>(requests.front().dialog);
        ASSERT_NE(nullptr, dialog);
        // Compares pointers: the dialog must edit the manager's own task and not a copy whose
        // changes would be lost.
        EXPECT_EQ(c.task, dialog->task());
    }
}

TEST_F(CrateoApi, InboxDialogRefusals) {
    struct Case {
        const char* what;
        bool packageAccount;
        std::string body;
        int status;
        QString message;
    } cases[] = {
        {"no package account", false, "", 404, "No Inbox accounts found."},
        {"unknown account", true, R"({"account":"nobody"})", 404, "Account id not found: nobody"},
        {"no JSON", true, "{oops", 400, "Could not parse request as json: " + unshown("{oops")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows depend on their order. The first needs an empty account table. The second
        // creates "acc-p", which stays for the third, and the contains() check keeps it from being
        // inserted twice.
        if (c.packageAccount && !accounts->contains(QStringLiteral("acc-p"))) account("acc-p");
        requests.clear();
        const Answer a = call("POST", "/v5/crateo/autodownload/showdialog", c.body);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.message.toStdString(), userMessage(a).toStdString());
        // The JSON error object repeats the HTTP status as its code, so a client that sees only
        // the body can still tell 400 from 404.
        EXPECT_EQ(c.status, a.json().value("error").toObject().value("code").toInt());
        settle();
        // A refusal must not reach the step that asks for a dialog at all.
        EXPECT_TRUE(requests.empty());
    }
}

TEST_F(CrateoApi, SkipMarksTheNonEmptyPackageIdsAndStoresThem) {
    const auto task = inbox(account("acc-1"));
    // The empty id is dropped without refusing the request, so "p7" alone is marked. The live task
    // and the stored row are checked separately, since either could be updated without the other.
    const Answer a = call("POST", "/v5/crateo/autodownload/skip", R"({"account":"acc-1","packages":["","p7"]})");
    ASSERT_EQ(200, a.status);
    EXPECT_EQ(QJsonObject(), a.json());
    EXPECT_EQ(QStringList{"p7"}, task->properties()->packagesDownloaded());
    EXPECT_EQ(QStringList{"p7"}, storedPackages(task->id()));

    // A second skip adds to the list: p7 from before stays, and p8 and p9 follow in the order
    // sent.
    const Answer more = call("POST", "/v5/crateo/autodownload/skip", R"({"account":"acc-1","packages":["p8","p9"]})");
    ASSERT_EQ(200, more.status);
    EXPECT_EQ((QStringList{"p7", "p8", "p9"}), storedPackages(task->id()));
}

// The inboxes' data file on a small disk that the test fills.
using FullDiskCrateoApi = OnSmallDisk<CrateoApi>;

// A skip that cannot be stored is answered as not saved, and the inbox
// reads what its row holds; once there is room the next skip is stored.
TEST_F(FullDiskCrateoApi, ASkipThatCannotBeStoredMarksNothing) {
    const auto task = inbox(account("acc-1"));
    const std::string skip = "/v5/crateo/autodownload/skip";
    // Stored while there is still room, so the refused request below has an earlier state to fall
    // back to.
    ASSERT_EQ(200, call("POST", skip, R"({"account":"acc-1","packages":["p7"]})").status);

    ASSERT_TRUE(disk->fill());
    const Answer refused = call("POST", skip, R"({"account":"acc-1","packages":["p8"]})");
    EXPECT_EQ(500, refused.status);
    EXPECT_EQ("The inbox settings could not be saved: database or disk is full", userMessage(refused).toStdString());
    // The live task must have given up p8 again. If it kept the id, the program would treat the
    // package as downloaded until a restart and then forget it.
    EXPECT_EQ(QStringList{"p7"}, task->properties()->packagesDownloaded());

    disk->makeRoom();
    EXPECT_EQ(QStringList{"p7"}, storedPackages(task->id()));
    // The very same request is repeated. The result holds p8 once, so the refused attempt left no
    // trace in the task or the row.
    ASSERT_EQ(200, call("POST", skip, R"({"account":"acc-1","packages":["p8"]})").status);
    EXPECT_EQ((QStringList{"p7", "p8"}), storedPackages(task->id()));
}

TEST_F(CrateoApi, SkipRefusalsChangeNothing) {
    // One untouched task serves all rows, and the check after the loop covers them together.
    const auto task = inbox(account("acc-1"));
    struct Case {
        const char* what;
        std::string body;
        int status;
        QString message;
    } cases[] = {
        {"empty packages", R"({"account":"acc-1","packages":[]})", 400, "No package ids found for key \"packages\"."},
        {"no packages", R"({"account":"acc-1"})", 400, "No package ids found for key \"packages\"."},
        {"unknown account", R"({"account":"acc-9","packages":["p1"]})", 404, "Inbox account not found. acc-9"},
        {"empty body", "", 404, "Inbox account not found. "},
        {"no JSON", "packages=p1", 400, "Could not parse request as json: " + unshown("packages=p1")},
    };
    // An empty body is treated as an object without members, not as broken JSON. It gets 404 and
    // not 400 because the account is looked up before the package list is examined; the message
    // then ends in a blank where the id would stand.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = call("POST", "/v5/crateo/autodownload/skip", c.body);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.message.toStdString(), userMessage(a).toStdString());
    }
    EXPECT_TRUE(task->properties()->packagesDownloaded().isEmpty());
}

TEST_F(CrateoApi, InboxListHasEveryTaskInAccountOrderWithoutSecrets) {
    // With no inbox the answer is still 200 with an empty array, so clients need no special case
    // for it.
    const Answer none = call("GET", "/v5/crateo/autodownload");
    ASSERT_EQ(200, none.status);
    EXPECT_EQ(QJsonArray(), none.json().value("data").toArray());

    // Inserted with z before a, so the expected order a, z cannot come from the order of
    // insertion.
    const auto z = inbox(account("acc-z"));
    account("acc-m");  // no inbox task: not listed
    const auto a = inbox(account("acc-a"));
    // The trailing slash is deliberate: both spellings of the path must reach the list.
    const Answer list = call("GET", "/v5/crateo/autodownload/");
    ASSERT_EQ(200, list.status);
    EXPECT_EQ(QStringList{"data"}, list.json().keys());
    const QJsonArray data = list.json().value("data").toArray();
    ASSERT_EQ(2, data.size());
    EXPECT_EQ(QStringLiteral("acc-a"), data.at(0).toObject().value("account_id").toString());
    EXPECT_EQ(QStringLiteral("acc-z"), data.at(1).toObject().value("account_id").toString());
    EXPECT_EQ(a->id(), data.at(0).toObject().value("id").toString());
    EXPECT_EQ(dir("inbox-acc-z"), data.at(1).toObject().value("download_dir").toString());
    for (const QJsonValue& task : data) {
        EXPECT_FALSE(task.toObject().contains("passphrase"));
        EXPECT_TRUE(task.toObject().contains("packages_downloaded") || task.toObject().contains("state"));
    }
    // Searches the raw text for the value, which also catches a passphrase sent under some other
    // member name.
    EXPECT_FALSE(list.body.contains(QStringLiteral("pp-secret-1")));
    // The tasks themselves keep their passphrase.
    EXPECT_EQ(QStringLiteral("pp-secret-1"), z->properties()->passphrase());
}

TEST_F(CrateoApi, SignOnPageIsTheRawPageForOneSegmentOnly) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    } cases[] = {
        {"GET", "/v5/crateo/saml_completion_done", 200}, {"GET", "/v5/crateo/saml_completion", 200},
        {"GET", "/v5/crateo/saml_completion?x=1", 200},  {"GET", "/v5/crateo/saml/completion", 404},
        {"GET", "/v5/crateo/saml_completion/more", 404}, {"POST", "/v5/crateo/saml_completion", 404},
    };
    // The first segment after the prefix may continue, as in "saml_completion_done", and a query
    // is ignored. A further segment or another method gives 404. These refusals are 404 and not
    // 401 although no key is sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // A browser window loads the page: no key.
        const Answer a = call(c.method, c.target, std::string(), false);
        EXPECT_EQ(c.status, a.status);
        if (c.status != 200) continue;
        EXPECT_EQ(QStringLiteral("<html><script>window.close();</script></html>"), a.body);
        EXPECT_FALSE(a.header("content-type").contains(QStringLiteral("json")));
        // The page is meant for a browser window to load, not for scripts of other origins to
        // read, so no origin is granted access.
        EXPECT_FALSE(a.has("access-control-allow-origin"));
    }
}

TEST_F(CrateoApi, PathsMatchOnTheirSegmentsAndMethodsExactly) {
    account("acc-1");
    struct Case {
        const char* method;
        const char* target;
        int status;
        int dialogs;
    } cases[] = {
        {"POST", "//v5/crateo//sendpackage//showdialog/", 200, 1},
        {"PUT", "/v5/crateo/sendpackage/showdialog", 404, 0},
        {"POST", "/v5/crateo/SendPackage/showdialog", 404, 0},
        {"POST", "/v5/crateo/autodownload", 404, 0},
        {"GET", "/v5/crateo/autodownload/skip", 404, 0},
        {"POST", "/v5/crateo/sendpackage/showdialog/extra", 404, 0},
        {"GET", "/v5/crateo", 404, 0},
    };
    // Repeated and trailing slashes do not matter, since just the segments are compared. Letter
    // case does matter, and a wrong method is answered like an unknown path, with 404.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const Answer a = call(c.method, c.target, R"({"account":"acc-1","paths":[{"s":"/x"}]})");
        EXPECT_EQ(c.status, a.status);
        if (c.status == 404) {
            // A path that matches nothing has no user message. That tells it apart from a 404 for
            // an unknown account, which names the id.
            EXPECT_EQ(QString(), userMessage(a));
        }
        settle();
        EXPECT_EQ(c.dialogs, sendDialogs().size());
        for (auto* d : sendDialogs()) delete d;
    }
}

TEST_F(CrateoApi, KeyAndOriginRules) {
    inbox(account("acc-1"));
    const std::string listed = "https://portal.example.test";
    // The second entry has blanks around it to show that origins are trimmed when stored or read.
    Core::Settings::setApiAllowedOrigins({QString::fromStdString(listed), QStringLiteral(" https://b.example ")});
    EXPECT_EQ((QStringList{QString::fromStdString(listed), "https://b.example"}),
              Core::Settings::getApiAllowedOrigins());
    const std::string send = "/v5/crateo/sendpackage/showdialog";
    const std::string inboxDialog = "/v5/crateo/autodownload/showdialog";
    const std::string skip = "/v5/crateo/autodownload/skip";
    // One body serves all the paths: each takes the members it needs, so the rows differ in
    // nothing but path, key and origin.
    const std::string body = R"({"account":"acc-1","packages":["p1"],"paths":[{"s":"/x"}]})";
    struct Case {
        const char* what;
        const char* method;
        std::string target;
        bool withKey;
        std::string origin;
        int status;
        std::string allowOrigin;  // expected "Access-Control-Allow-Origin", "" for none
    } cases[] = {
        {"send, key", "POST", send, true, "", 200, ""},
        {"send, no key", "POST", send, false, "", 401, ""},
        {"send, listed origin", "POST", send, false, listed, 200, listed},
        {"send, listed origin and key", "POST", send, true, listed, 200, listed},
        {"send, other origin", "POST", send, false, "https://evil.example", 401, ""},
        {"send, near origin", "POST", send, false, listed + ":443", 401, ""},
        {"send, other origin with key", "POST", send, true, "https://evil.example", 200, ""},
        {"inbox dialog, listed origin", "POST", inboxDialog, false, listed, 200, listed},
        {"inbox dialog, no key", "POST", inboxDialog, false, "", 401, ""},
        {"skip, listed origin", "POST", skip, false, listed, 401, ""},
        {"list, listed origin", "GET", "/v5/crateo/autodownload", false, listed, 401, ""},
        {"list, no key", "GET", "/v5/crateo/autodownload", false, "", 401, ""},
        {"unknown path, no key", "POST", "/v5/crateo/nothing", false, listed, 404, ""},
    };
    // A listed origin stands in for the key on the two dialog paths alone; skip and the list still
    // demand it. Origins are compared as text, so adding ":443" makes a different one, though it
    // is the default port. With the key an unlisted origin gets its 200 but no allow header. An
    // unknown path is 404 before the key is considered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passed on as a raw header line, so it must bring its own line end. An empty text sends
        // no Origin header at all.
        const std::string origin = c.origin.empty() ? std::string() : "Origin: " + c.origin + "\r\n";
        const Answer a = call(c.method, c.target, body, c.withKey, origin);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(QString::fromStdString(c.allowOrigin), a.header("access-control-allow-origin"));
        EXPECT_NE(QStringLiteral("*"), a.header("access-control-allow-origin"));
        settle();
        for (auto* d : sendDialogs()) delete d;
    }

    // A single text stored by hand counts as one origin.
    Core::getSettings()->setValue(QStringLiteral("api.allowedOrigins"), QString::fromStdString(listed));
    EXPECT_EQ(200, call("POST", send, body, false, "Origin: " + listed + "\r\n").status);
    // The dialog opened by the request above is left to TearDown.
    settle();

    // Empty by default: no origin opens anything without the key.
    Core::getSettings()->setValue(QStringLiteral("api.allowedOrigins"), QVariant());
    EXPECT_TRUE(Core::Settings::getApiAllowedOrigins().isEmpty());
    EXPECT_EQ(401, call("POST", send, body, false, "Origin: " + listed + "\r\n").status);
}

TEST_F(CrateoApi, NoAnswerNorLogLineCarriesTheKeyOrAPassword) {
    inbox(account("acc-1"));
    record();
    const std::string k = key;
    const std::string escapedKey = localapi::jsonEscaped(k);
    const QString upperKey = QString::fromStdString(k).toUpper();
    const std::string skip = "/v5/crateo/autodownload/skip";
    const std::string inboxDialog = "/v5/crateo/autodownload/showdialog";
    const QString unparsed = QStringLiteral("Could not parse request as json: ");
    // Valid JSON, yet no object, so there are no member names by which a secret could be masked.
    // Such bodies are replaced as a whole by the unshown() text.
    const std::string array = R"([")" + k + R"(", "hunter2"])";
    const std::string plain = "my key is " + k + " and my password hunter2";
    // The closing brace is left out, so parsing fails although the members look readable.
    const std::string cut = R"({"account": ")" + k + R"(", "password": "hunter2")";
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        int status;
        QString message;  // the answer's user message
        QString shown;    // what the request's log line shows of the body
    } cases[] = {
        {"an array", skip, array, 400, unparsed + unshown(array), unshown(array)},
        {"plain text", skip, plain, 400, unparsed + unshown(plain), unshown(plain)},
        {"JSON cut short", inboxDialog, cut, 400, unparsed + unshown(cut), unshown(cut)},
        {"an escaped member name", inboxDialog, R"({"p\u0061ssword": "hunter2", "account": "nobody"})", 404,
         "Account id not found: nobody", R"({"account":"nobody","password":"***"})"},
        {"the key inside a longer text", skip,
         R"({"note": "my key is )" + k + R"(", "account": "acc-9", "packages": ["p1"]})", 404,
         "Inbox account not found. acc-9", R"("note":"my key is ***")"},
        {"the key as the account", skip, R"({"account": ")" + k + R"(", "packages": ["p1"]})", 404,
         "Inbox account not found. ***", R"({"account":"***","packages":["p1"]})"},
        {"the key JSON-escaped as the account", inboxDialog, R"({"account": ")" + escapedKey + R"("})", 404,
         "Account id not found: ***", R"({"account":"***"})"},
        {"the key JSON-escaped in a text", "/v5/crateo/sendpackage/showdialog",
         R"({"account": "acc-1", "note": "key )" + escapedKey + R"(", "paths": []})", 200, QString(),
         R"("note":"key ***")"},
        {"the key in capitals, a window path", "/v4/windows/about", R"({"note": ")" + upperKey.toStdString() + R"("})",
         200, QString(), R"({"note":"***"})"},
        {"a notification of an array", "/v5/notifications/message", array, 200, QString(), unshown(array)},
    };
    // The key in any letter case, as the bodies spell it, and the password.
    const QStringList secrets = {QString::fromStdString(k), QString::fromStdString(escapedKey),
                                 QStringLiteral("hunter2")};
    // Ignores letter case, because the row with the key in capitals would otherwise pass even if
    // the log showed it.
    auto carriesSecret = [&](const QString& where) {
        for (const QString& secret : secrets)
            if (where.contains(secret, Qt::CaseInsensitive)) return true;
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block lets the lock go before call(), whose handling adds to the same list
            // of lines.
            std::lock_guard<std::mutex> hold(linesLock);
            lines.clear();
        }
        const Answer a = call("POST", c.target, c.body);
        settle();
        for (auto* d : sendDialogs()) delete d;
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.message.toStdString(), userMessage(a).toStdString());
        EXPECT_FALSE(carriesSecret(a.body)) << a.body.toStdString();
        // Proves that the request was recorded at all. Without it the search for secrets would
        // also succeed on an empty log.
        EXPECT_TRUE(logged(QStringLiteral(" request: POST ")));
        EXPECT_TRUE(logged(c.shown)) << c.shown.toStdString();
        // Locked only after the logged() checks, since a std::mutex must not be locked twice by
        // one thread, and held while the loop walks the list.
        std::lock_guard<std::mutex> hold(linesLock);
        for (const QString& line : lines) EXPECT_FALSE(carriesSecret(line)) << line.toStdString();
    }
}

TEST_F(CrateoApi, RequestLinesAreLoggedWithoutSecrets) {
    record();
    account("acc-1");
    const Answer a =
        call("POST", "/v5/crateo/sendpackage/showdialog",
             R"({"account":"acc-1","password":"pw-secret-9","paths":[{"s":"drex://u:tok-secret-8@h/x"}]})");
    EXPECT_EQ(200, a.status);
    // The logged path leaves out the "/v5/crateo" prefix. This positive check comes first, so the
    // two absences below mean something.
    EXPECT_TRUE(logged(QStringLiteral("Crateo request: POST /sendpackage/showdialog ")));
    // The two secrets are hidden for different reasons: this one is the value of a member named
    // "password", the next one sits in the user part of a URL inside an ordinary path value.
    EXPECT_FALSE(logged(QStringLiteral("pw-secret-9")));
    EXPECT_FALSE(logged(QStringLiteral("tok-secret-8")));
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_GuiAppFixture.cpp"
