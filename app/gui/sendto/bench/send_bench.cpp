// The send window's figures, each beside a reference measured in the same
// run: a drop of 10,000 files (log level 0 and trace) beside 10,000 hash
// set inserts; keystroke to completion popup with 10k and 100k contacts
// beside one linear substring scan; a Files contact load of 10k contacts
// beside a bare parse of its document; and submissions to 1, 10 and 50
// recipients: requests sent, token refreshes and the longest stall of the
// GUI thread. Runs on the offscreen platform against the API stand-in.
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMimeData>
#include <QSet>
#include <QStringListModel>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AccountManager.h"
#include "ApiStub.h"
#include "ContactModel.h"
#include "CoreTestApplication.h"
#include "FilesApi.h"
#include "HttpClient.h"
#include "MultiCompleteEdit.h"
#include "Registry.h"
#include "SendToDialog.h"
#include "SendToPrompts.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "node/NodeApi.h"
#include "qk/Keychain.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tavela::Testing::ApiStub;

// Gives fractional milliseconds from a monotonic clock, so a change of the system time during a
// run cannot distort a figure.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Sorts the timings and takes the middle one, so a single slow run does not move the result: 3
// runs use index 1, 5 runs index 2. An even count would take the upper of the two middle values.
// At least one run is required, since the result is read from the vector without a check.
double medianOf(int runs, const std::function<double()>& one) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) v.push_back(one());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Answers at once with a fixed token, so the submission figures hold no sign-on delay. The counter
// runs on across rounds; benchSubmission takes the difference for each round.
class CountingSso : public Core::ISsoAdapter {
public:
    QString refreshToken(const QString&, int, bool) override {
        ++refreshes;
        return QStringLiteral("bench-token");
    }
    int refreshes = 0;
};

// Keeps modal boxes out of the run, where nobody could close them. Errors go to stderr, apart from
// the figures on stdout.
class SilentPrompts : public Coregui::SendToPrompts {
public:
    void showError(const QString& text, QWidget*) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    void runConflictBox(QDialog*) override {}
};

// Runs the event loop by hand until the condition holds or 60 seconds have passed. The condition
// is tested before the first round, and the time only between rounds, so one long handler can
// overrun the limit.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents does not carry out deleteLater when called in a loop like this one, so
        // deferred deletions are sent explicitly. Without this step the wait for the send window
        // to vanish could run into its timeout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void benchDrop() {
    const int n = 10000;
    QList<QUrl> urls;
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        // Both markers take the same number, so 7 gives "/bench/d7/file7.txt". Each file name is
        // therefore distinct and no path can be turned away for a name conflict.
        paths << QStringLiteral("/bench/d%1/file%1.txt").arg(i);
        urls << QUrl::fromLocalFile(paths.last());
    }
    for (int level : {0, 2}) {
        Core::setLoggingLevel(level);
        const double ours = medianOf(3, [&]() {
            // Each run gets a new window, because the count check below expects the list to hold
            // this run's files alone.
            Coregui::SendToDialog dialog;
            dialog.show();
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            // The clock starts after the window and the MIME data are built. sendEvent returns
            // only once the event is handled, so the time covers just the handling of the enter
            // and the drop.
            const auto t0 = Clock::now();
            QCoreApplication::sendEvent(&dialog, &enter);
            QCoreApplication::sendEvent(&dialog, &drop);
            const double took = msSince(t0);
            if (dialog._filesList->count() != n) std::fprintf(stderr, "drop added %d\n", dialog._filesList->count());
            return took;
        });
        const double reference = medianOf(3, [&]() {
            QSet<QString> names;
            const auto t0 = Clock::now();
            // Only the name after the last slash is hashed, "file7.txt" for the example above, and
            // cutting it out is part of the reference time.
            for (const QString& p : paths) names.insert(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1));
            return msSince(t0);
        });
        std::printf("drop of %d files, log level %d: %.1f ms; %d hash set inserts: %.2f ms\n", n, level, ours, n,
                    reference);
    }
    // Puts the log level back to 0, so the later benches are not measured with tracing on.
    Core::setLoggingLevel(0);
}

void benchCompletion() {
    for (int n : {10000, 100000}) {
        QStringList contacts;
        // The typed text "son12" matches only inside the address, as "Person 12" has a space
        // before the number. It hits the numbers that begin with 12: 1 + 10 + 100 = 111 of 10,000
        // contacts, and 1,111 of 100,000.
        for (int i = 0; i < n; ++i) contacts << QStringLiteral("Person %1 (person%1@example.org)").arg(i);
        // Declared before the completer and the edit, so it is destroyed after both; the completer
        // keeps a plain pointer to it.
        QStringListModel model(contacts);
        auto completer = std::make_shared<QCompleter>(&model);
        // Case-insensitive matching anywhere in the text is the same rule the reference scan
        // applies, which keeps the two figures comparable.
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        Coregui::MultiCompleteEdit edit;
        edit.resize(400, 25);
        edit.setCompleter(completer);
        edit.show();
        const double ours = medianOf(5, [&]() {
            edit.clear();
            const auto t0 = Clock::now();
            QTest::keyClicks(&edit, "son12");
            // "son12" is five keys, so the figure is the average per key. The popup is hidden
            // after the time is read, and the next run starts with it closed.
            const double took = msSince(t0) / 5;
            completer->popup()->hide();
            return took;
        });
        const double reference = medianOf(5, [&]() {
            const auto t0 = Clock::now();
            int hits = 0;
            for (const QString& c : contacts)
                if (c.contains(QLatin1String("son12"), Qt::CaseInsensitive)) ++hits;
            return hits >= 0 ? msSince(t0) : 0.0;
        });
        std::printf("keystroke to popup, %d contacts: %.2f ms per key; linear substring scan: %.2f ms\n", n, ours,
                    reference);
    }
}

std::string contactsDocument(int n) {
    std::string body = "[";
    // The comma goes before each object but the first, so the array stays valid JSON for any
    // count; zero gives "[]".
    for (int i = 0; i < n; ++i) {
        if (i) body += ",";
        body += R"({"id":"c)" + std::to_string(i) + R"(","name":"Person )" + std::to_string(i) + R"(","email":"p)" +
                std::to_string(i) + R"(@example.org","source_type":"user","member":true})";
    }
    return body + "]";
}

void benchContactLoad(ApiStub& stub, const Core::SAccount& account) {
    const std::string body = contactsDocument(10000);
    stub.route("GET", "/api/v1/contacts", 200, body);
    const double ours = medianOf(3, [&]() {
        Core::FilesContactModel model;
        const bool external = true;
        const auto t0 = Clock::now();
        // Building the model is left out of the time, which ends when this call returns. The flag
        // is a named variable because its address is passed.
        model.loadContacts(account, QStringLiteral("W1"), QString(), &external);
        return msSince(t0);
    });
    const double reference = medianOf(3, [&]() {
        const auto t0 = Clock::now();
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
        // A document that did not parse to an array yields 0.0 instead of a believable time.
        return doc.isArray() ? msSince(t0) : 0.0;
    });
    std::printf("load of 10000 contacts (HTTP on loopback included): %.1f ms; bare parse of the document: %.1f ms\n",
                ours, reference);
}

void benchSubmission(ApiStub& stub, const Core::SAccount& account, CountingSso& sso) {
    const std::string api = "/api/v1";
    stub.route("GET", api + "/self", 200,
               R"({"id":"u1","default_workspace_id":"W1","default_workspace":{"id":"W1","user_id":"m1"}})");
    stub.route("GET", api + "/workspaces", 200,
               R"([{"id":"W1","name":"One","member":true,"user_id":"m1","external_package_sending_allowed":true}])");
    stub.route("GET", api + "/dropbox_memberships", 200, "[]");
    stub.route("GET", api + "/contacts", 200, "[]");
    stub.route("POST", api + "/contacts", 201, R"({"id":"c1","source_id":"c1","source_type":"user"})");
    stub.route("POST", api + "/packages", 201, R"({"id":"p1","node_id":"n1","contents_file_id":"cf1"})");
    stub.route("GET", api + "/nodes/n1", 200,
               R"({"id":"n1","access_key":"ak1","url":")" + stub.baseUrl() + R"(/node"})");
    stub.route("POST", api + "/oauth2/org1/token", 200, R"({"access_token":"nt","expires_in":60})");
    stub.route("GET", "/node/info", 200, R"({"settings":[]})");
    for (int recipients : {1, 10, 50}) {
        auto request = QSharedPointer<Core::CrateoSendRequest>::create();
        request->account = account->id();
        request->paths = {"/bench/report.pdf"};
        QPointer<Coregui::SendToDialog> dialog = new Coregui::SendToDialog();
        dialog->setSendRequest(request);
        dialog->show();
        // The recipients and the workspace list must be enabled before the form is filled. A
        // timeout here ends the whole bench, not just this round.
        if (!waitFor([&]() { return dialog->_recipientsMulti->isEnabled() && dialog->_workspaceCmb->isEnabled(); }))
            return;
        QStringList names;
        for (int i = 0; i < recipients; ++i) names << QStringLiteral("r%1@example.org").arg(i);
        dialog->_recipientsMulti->setPlainText(names.join(QStringLiteral("; ")));
        // Both counters are read after the window has loaded its data, so the requests for that
        // loading stay out of the printed differences.
        const size_t before = stub.requests().size();
        const int refreshes = sso.refreshes;
        double stall = 0;
        auto last = Clock::now();
        QTimer tick;
        // The timer is due every millisecond, so a longer gap between two ticks is time in which
        // the GUI thread did not return to its event loop. Ticks at 0, 1 and 41 ms give a stall of
        // 40.
        QObject::connect(&tick, &QTimer::timeout, [&]() {
            stall = std::max(stall, msSince(last));
            last = Clock::now();
        });
        tick.start(1);
        const auto t0 = Clock::now();
        const auto clickStart = Clock::now();
        QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
        // mouseClick returns only after the click is handled, so that time is taken directly as a
        // possible stall. Resetting the last tick then makes the next gap start at the end of the
        // click, not before it.
        stall = std::max(stall, msSince(clickStart));
        last = Clock::now();
        // The guarded pointer turns null when the window is destroyed, which marks the end of the
        // submission. A total of about 60,000 ms means this wait timed out.
        waitFor([&]() { return dialog.isNull(); });
        const double total = msSince(t0);
        tick.stop();
        std::printf(
            "submission to %d recipients: %zu requests, %d token refreshes (goal 1), %.1f ms in all, "
            "longest GUI-thread stall %.1f ms\n",
            recipients, stub.requests().size() - before, sso.refreshes - refreshes, total, stall);
    }
}

}  // namespace

int main(int argc, char** argv) {
    TempDir root("sendbench");
    // The environment is set before the application object exists, because Qt chooses its platform
    // plugin while constructing it. The other variables point below the temporary root, away from
    // the user's own folders.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", (root.path() + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root.path() + "/config").c_str(), 1);
    setenv("TV_REGISTRY_DIR", (root.path() + "/registry").c_str(), 1);
    setenv("TV_DATAPROTECT_DIR", (root.path() + "/keys").c_str(), 1);
    QApplication qt(argc, argv);
    QCoreApplication::setOrganizationName("Tavela");
    QCoreApplication::setApplicationName("Send Bench");
    Qk::Core::Keychain::instance()->setStoreFolder(QString::fromStdString(root.path() + "/keychain"));
    Tavela::Testing::CoreTestApplication app(argc, argv);

    Tavela::Testing::registerStubHttpServices();
    using Tavela::Foundation::ServiceLocator;
    ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(std::make_shared<Tavela::Files::V2::FilesApi>());
    ServiceLocator::registerInstance<Tavela::Node::V2::NodeApi>(std::make_shared<Tavela::Node::V2::NodeApi>());
    Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    auto sso = std::make_shared<CountingSso>();
    Core::setSsoAdapter(sso);
    Coregui::setSendToPrompts(std::make_shared<SilentPrompts>());
    ApiStub stub;

    Core::getSettings();
    Core::setPayloadFolder(QString::fromStdString(root.path() + "/payload"));
    auto transfers = Core::getTransferManager();
    // With no transfer allowed to run, uploads stay queued, so the submission figures leave out
    // sending the file contents.
    transfers->setMaxConcurrent(0);
    auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    auto account = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "u", "p");
    Core::FilesServiceDiscovery files;
    files.addService(Core::FilesServiceDiscovery::kApiUrl, QString::fromStdString(stub.baseUrl() + "/api/v1"));
    files.addService(QStringLiteral("ORG"), QStringLiteral("org1"));
    files.addService(QStringLiteral("CLIENT_ID"), QStringLiteral("cid"));
    account->setFilesServiceDiscovery(files);
    accounts->insert(account);

    benchDrop();
    benchCompletion();
    benchContactLoad(stub, account);
    benchSubmission(stub, account, *sso);

    // Takes back the prompts and the adapter installed above and releases the managers while the
    // application object still exists.
    Coregui::setSendToPrompts(nullptr);
    Core::setSsoAdapter(nullptr);
    Core::releaseManagers();
    return 0;
}
