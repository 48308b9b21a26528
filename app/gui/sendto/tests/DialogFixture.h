// The send window's tests on the application frame: the loopback API
// stand-in serving a cloud Files account (self, workspaces, drop boxes,
// contacts, packages and the upload node) and a package-exchange account
// (contacts and submission), the transfer manager holding new transfers
// queued, the counting sign-on adapter and the scripted prompts.
#pragma once

#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTabWidget>

#include <string>
#include <vector>

#include "AccountManager.h"
#include "FilesV2Queries.h"
#include "SendTestSupport.h"
#include "SendToDialog.h"
#include "StubbedAppFixture.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/CrateoSendRequest.h"

namespace sendtest {

using Tavela::Testing::StubAnswer;

// A test sets up the answers with serveCloud and servePackage, creates an account, calls open and
// then waits with cascadeDone. SetUp builds the managers, adapter and prompts anew as members, and
// TearDown takes them down again, along with the window.
class DialogFixture : public StubbedAppFixture {
protected:
    static void SetUpTestSuite() {
        // This static function hides the base's one of the same name, so the base's suite set-up
        // runs only because it is called here.
        StubbedAppFixture::SetUpTestSuite();
        registerFilesClients();
    }
    void SetUp() override {
        StubbedAppFixture::SetUp();
        record();
        Core::getSettings();
        Core::setPayloadFolder(dir("payload"));
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);  // new uploads wait as "queued"
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        sso = std::make_shared<CountingSso>();
        // The same object stays in a member, so a test can read the counter that the code under
        // test raises. The prompts below are shared in the same way.
        Core::setSsoAdapter(sso);
        prompts = std::make_shared<ScriptedPrompts>();
        Coregui::setSendToPrompts(prompts);
    }
    void TearDown() override {
        stub->release();
        // The window goes first, while the prompts and the adapter it may use are still installed.
        // The guarded pointer is null if the window has already destroyed itself, which avoids a
        // second delete.
        if (dialog) delete dialog.data();
        Coregui::setSendToPrompts(nullptr);
        Core::setSsoAdapter(nullptr);
        Qk::Core::Keychain::instance()->waitForBackground();
        // The fixture drops its own references before the base is torn down, so it does not keep
        // the managers alive beyond that point.
        transfers.reset();
        accounts.reset();
        Core::setPayloadFolder(QString());
        StubbedAppFixture::TearDown();
    }

    std::string api() const { return "/api/v1"; }

    Core::SAccount cloudAccount(const QString& name = QStringLiteral("Cloud")) {
        auto a = Core::AccountManager::createAccount(name, "https://acme.files.tavela.example", "u", "p");
        Core::FilesServiceDiscovery files;
        files.addService(Core::FilesServiceDiscovery::kApiUrl, QString::fromStdString(stub->baseUrl() + api()));
        files.addService(QStringLiteral("ORG"), QStringLiteral("org1"));
        files.addService(QStringLiteral("CLIENT_ID"), QStringLiteral("cid"));
        a->setFilesServiceDiscovery(files);
        accounts->insert(a);
        return a;
    }

    Core::SAccount exchangeAccount(const QString& name = QStringLiteral("Exchange")) {
        auto a =
            Core::AccountManager::createAccount(name, QString::fromStdString(stub->baseUrl()), "alice", "pw-alice");
        exchangeServices(*a);
        accounts->insert(a);
        return a;
    }
    // The package-exchange services (submission, contacts) on the stand-in.
    void exchangeServices(Core::Account& a) const {
        const QString base = QString::fromStdString(stub->baseUrl());
        Core::CrateoServiceDiscovery d;
        // Submissions go to "/submit" and contacts to "/people", so a test with this account has
        // to route those two paths and not the ones under api().
        d.fromVariantMap({{Core::CrateoServiceDiscovery::kPackageSubmitType, base + "/submit"},
                          {Core::CrateoServiceDiscovery::kContactsType, base + "/people"}});
        a.setCrateoServiceDiscovery(d);
    }

    // The signed-in user (default workspace W2 of member m1), three
    // workspaces (W3 not a member), contacts answered empty, W2 with one
    // drop box that has a form, W1 with none.
    void serveCloud(bool externalAllowed = true) {
        stub->route("GET", api() + "/self", 200,
                    R"({"id":"u1","default_workspace_id":"W2","default_workspace":{"id":"W2","user_id":"m1"}})");
        // The flag changes W2 alone, the default workspace; W1 allows external packages either
        // way.
        const std::string ext = externalAllowed ? "true" : "false";
        stub->route("GET", api() + "/workspaces", 200,
                    R"([{"id":"W1","name":"One","member":true,"user_id":"m1","external_package_sending_allowed":true},)"
                    R"({"id":"W2","name":"Two","member":true,"user_id":"m1","external_package_sending_allowed":)" +
                        ext + R"(},{"id":"W3","name":"Hidden","member":false,"user_id":"m1"}])");
        stub->route("GET", api() + "/contacts", 200, "[]");
        stub->route("GET", dropboxTarget("W1"), 200, "[]");
        // The one drop box carries two required fields of different kinds, a free text and a
        // multiple choice of A and B, so a test can leave either one unfilled.
        stub->route("GET", dropboxTarget("W2"), 200,
                    R"([{"dropbox_id":"D1","dropbox":{"id":"D1","name":"Intake","metadata_schema":[)"
                    R"({"name":"Project","required":true,"input_type":"single-text","choices":[]},)"
                    R"({"name":"Reviewer","required":true,"input_type":"multiple-checkbox","choices":["A","B"]}]}}])");
    }

    std::string dropboxTarget(const std::string& workspace) const {
        // Building the target with the query class keeps the order and escaping of the parameters
        // equal to those of any request made from the same fields. The member is m1, the user_id
        // in the workspace answers, not the signed-in user's u1.
        Tavela::Files::V2::DropboxMembershipQuery q;
        q.workspaceId = workspace;
        q.memberId = "m1";
        q.addEmbed("dropbox");
        return api() + q.toUriString();
    }
    std::string contactTarget(const std::string& workspace, const std::string& search) const {
        Tavela::Files::V2::ContactQuery q;
        // Both workspace fields take the same id, so this matches a search within the current
        // workspace only.
        q.currentWorkspaceId = workspace;
        q.workspaceId = workspace;
        q.searchText = search;
        return api() + q.toUriString();
    }

    // The package's creation and its upload node.
    void servePackage() {
        stub->route("POST", api() + "/packages", 201, R"({"id":"p1","node_id":"n1","contents_file_id":"cf1"})");
        stub->route("GET", api() + "/nodes/n1", 200,
                    R"({"id":"n1","access_key":"ak1","url":")" + stub->baseUrl() + R"(/node"})");
        stub->route("POST", api() + "/oauth2/org1/token", 200, R"({"access_token":"node-SECRET-99","expires_in":60})");
        stub->route("GET", "/node/info", 200, R"({"settings":[]})");
    }

    // A new window filled from a request of the account and paths.
    Coregui::SendToDialog* open(const Core::SAccount& account, const QStringList& paths) {
        auto request = QSharedPointer<Core::CrateoSendRequest>::create();
        // A null account leaves the request's account unset, which lets a test open the window
        // without one.
        if (account) request->account = account->id();
        for (const QString& p : paths) request->paths.push_back(p.toStdString());
        // The member follows the latest window only, and TearDown deletes just that one. A test
        // that opens a second window has to delete the first itself.
        dialog = new Coregui::SendToDialog();
        dialog->setSendRequest(request);
        dialog->showCentered();
        return dialog;
    }

    // Waits until the cloud cascade is through: workspaces listed with the
    // default one (W2) current, its contacts loaded and its drop box in.
    bool cascadeDone() {
        // Needs the answers from serveCloud, as W2 and the count of two tabs come from there. The
        // pointer is tested on each round because the window may vanish during the wait. False
        // means the wait gave up.
        return waitFor([&]() {
            return dialog && dialog->_workspaceCmb->isEnabled() && dialog->_recipientsMulti->isEnabled() &&
                   dialog->model()->currentWorkspaceId() == "W2" && dialog->_recipientsTabWidget->count() == 2;
        });
    }

    // Matches the end of the path, so "/packages" counts a request to "/api/v1/packages". The size
    // test has to come first: for a shorter path the unsigned subtraction would wrap and compare
    // would throw.
    size_t received(const std::string& method, const std::string& pathEnd) const {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.method == method && r.path.size() >= pathEnd.size() &&
                r.path.compare(r.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
                ++n;
        return n;
    }

    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& r : stub->requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    // Drops the URLs on the window as a file manager would.
    static bool drop(QWidget* target, const QList<QUrl>& urls) {
        // The events hold only a pointer to this data. It may live on the stack because sendEvent
        // returns after the event is handled.
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // As in a real drag, a refused enter means no drop follows. The result true says the enter
        // was accepted, not that any file was added.
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        return true;
    }

    QStringList listed() const {
        QStringList out;
        // Reads the rows from top to bottom and needs an open window, as the pointer is not tested
        // here.
        for (int i = 0; i < dialog->_filesList->count(); ++i) out << dialog->_filesList->item(i)->text();
        return out;
    }

    QString file(const QString& relative) {
        const QString path = dir("files") + QLatin1Char('/') + relative;
        // The relative path may name subfolders: "a/x.txt" and "b/x.txt" give two real files with
        // the same name, each in its own folder. The file is closed when f goes out of scope, so
        // its content is written before the caller uses the path.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("content");
        return path;
    }

    QSharedPointer<Core::TransferManager> transfers;
    QSharedPointer<Core::AccountManager> accounts;
    std::shared_ptr<CountingSso> sso;
    std::shared_ptr<ScriptedPrompts> prompts;
    QPointer<Coregui::SendToDialog> dialog;
};

}  // namespace sendtest
