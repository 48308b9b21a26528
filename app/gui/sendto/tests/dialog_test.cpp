// The send window end to end on a private X server against the loopback
// API stand-in: the account → workspace → drop box cascade, files and
// checks, submission over the Files API and the package exchange, and a
// window closed while its loader waits.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "ContactModel.h"
#include "DialogFixture.h"
#include "FilesPackageBuilder.h"
#include "HeldSso.h"
#include "MetadataInputWidget.h"
#include "SendToSupport.h"
#include "plat_shellsvc.h"

using namespace sendtest;
using Coregui::SendToDialog;

namespace {

class SendDialog : public DialogFixture {};

QJsonObject bodyOf(const Tavela::Testing::StubRequest& r) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

}  // namespace

TEST_F(SendDialog, CascadeOfAccountWorkspaceAndDropbox) {
    serveCloud();
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(cascadeDone());
    // Member workspaces only, the default one chosen though it is not first.
    EXPECT_EQ(dialog->_workspaceCmb->count(), 2);
    EXPECT_EQ(dialog->_workspaceCmb->currentText(), QStringLiteral("Two"));
    EXPECT_FALSE(dialog->_accountsContainer->isVisible());  // the request named the account
    EXPECT_TRUE(dialog->_workspaceContainer->isVisible());
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsTabWidget->count() == 2; }));
    EXPECT_EQ(dialog->_recipientsTabWidget->tabText(1), QStringLiteral("Dropbox"));
    EXPECT_EQ(dialog->_dropboxCmb->currentText(), QStringLiteral("Intake"));

    Tavela::Testing::keepScreenshot(dialog, QStringLiteral("send/dialog-people"));
    EXPECT_EQ(dialog->_sendBtn->text(), QStringLiteral("Send"));
    dialog->_recipientsTabWidget->setCurrentIndex(1);
    EXPECT_EQ(dialog->_sendBtn->text(), QStringLiteral("Next"));
    // On the drop box tab an empty recipients text does not hold sending back.
    EXPECT_TRUE(dialog->_sendBtn->isEnabled());
    Tavela::Testing::keepScreenshot(dialog, QStringLiteral("send/dialog-dropbox"));

    // "Next" shows the form; nothing is sent; "Back" returns with "Next".
    const size_t before = stub->requests().size();
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    EXPECT_EQ(dialog->_stackedWidget->currentIndex(), 1);
    EXPECT_EQ(dialog->_sendBtn->text(), QStringLiteral("Send"));
    EXPECT_TRUE(dialog->_backBtn->isVisible());
    EXPECT_FALSE(dialog->_addBtn->isVisible());
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("lineEdit_Project:")));
    Tavela::Testing::keepScreenshot(dialog, QStringLiteral("send/dialog-metadata-page"));
    EXPECT_EQ(stub->requests().size(), before);
    QTest::mouseClick(dialog->_backBtn, Qt::LeftButton);
    EXPECT_EQ(dialog->_stackedWidget->currentIndex(), 0);
    EXPECT_EQ(dialog->_sendBtn->text(), QStringLiteral("Next"));

    // A workspace without drop boxes takes the tab away again.
    dialog->_recipientsTabWidget->setCurrentIndex(0);
    dialog->_workspaceCmb->setCurrentIndex(0);
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsTabWidget->count() == 1; }));
    EXPECT_EQ(dialog->_sendBtn->text(), QStringLiteral("Send"));
}

TEST_F(SendDialog, ClosingWhileTheWorkspacesAreHeldBackTouchesNothing) {
    serveCloud();
    StubAnswer held;
    held.hold = true;
    held.body = R"([{"id":"W1","name":"One","member":true}])";
    stub->route("GET", api() + "/workspaces", {held});
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(waitFor([&]() { return received("GET", "/workspaces") == 1; }));
    const std::weak_ptr<const void> workers = dialog->workers();
    dialog->close();
    ASSERT_TRUE(waitFor([&]() { return dialog.isNull(); }));
    stub->release();
    // The loader finds its token cancelled and ends; nothing is logged for
    // it and no drop box list is asked for.
    ASSERT_TRUE(waitFor([&]() { return workers.expired(); }));
    EXPECT_EQ(received("GET", "/dropbox_memberships"), 0u);
    EXPECT_FALSE(logged(QStringLiteral("failed to load workspace list")));
}

TEST_F(SendDialog, FilesConflictsNoteAndTitle) {
    serveCloud();
    auto account = cloudAccount();
    open(account, {"/t/a/report.pdf", "/t/b/x.txt"});
    EXPECT_EQ(dialog->_subjectEdit->text(), QStringLiteral("report.pdf (+ 1)"));
    ASSERT_TRUE(cascadeDone());

    prompts->conflictShot = QStringLiteral("send/conflict-box");
    ASSERT_TRUE(drop(dialog, {QUrl::fromLocalFile("/t/c/report.pdf")}));
    EXPECT_EQ(dialog->_filesList->count(), 2);
    ASSERT_EQ(prompts->conflicts.size(), 1);
    EXPECT_EQ(prompts->conflicts.at(0),
              QStringLiteral("The following were not added because the same name exists:\n\n/t/c/report.pdf\n"));
    EXPECT_EQ(dialog->model()->files().size(), 2);

    // One drop is added in the URLs' own order.
    ASSERT_TRUE(drop(dialog, {QUrl::fromLocalFile("/t/d/b.txt"), QUrl::fromLocalFile("/t/d/a.txt"),
                              QUrl::fromLocalFile("/t/d/c.txt")}));
    EXPECT_EQ(listed().mid(2), QStringList({"/t/d/a.txt", "/t/d/b.txt", "/t/d/c.txt"}));
    EXPECT_EQ(dialog->model()->files().mid(2), QStringList({"/t/d/a.txt", "/t/d/b.txt", "/t/d/c.txt"}));
    // Plain text is no drop.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &enter);
    EXPECT_FALSE(enter.isAccepted());

    // Removing selected entries takes them from the package too.
    dialog->_filesList->item(3)->setSelected(true);
    EXPECT_TRUE(dialog->_removeBtn->isEnabled());
    QTest::mouseClick(dialog->_removeBtn, Qt::LeftButton);
    EXPECT_FALSE(dialog->model()->hasFileNamed(QStringLiteral("b.txt")));
    EXPECT_EQ(dialog->_filesList->count(), 4);

    dialog->_noteEdit->setPlainText(QString(8001, QLatin1Char('n')));
    EXPECT_EQ(dialog->_noteEdit->toPlainText().size(), 8000);
    EXPECT_EQ(dialog->_noteEdit->textCursor().position(), 8000);
    EXPECT_EQ(prompts->errors, QStringList{QStringLiteral("The note is cut to fit the maximum length of 8000.")});
    EXPECT_FALSE(logged(QStringLiteral("NOTE length is:")) && Core::loggingLevel() < 2);

    // Sending is ready once someone is named; a bad title stops at the press.
    dialog->_recipientsMulti->setPlainText(QStringLiteral("ann@x.org"));
    EXPECT_TRUE(dialog->_sendBtn->isEnabled());
    dialog->_subjectEdit->setText(QStringLiteral("a:b"));
    prompts->errorShot = QStringLiteral("send/title-warning");
    const size_t lookups = received("GET", "/contacts");
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    EXPECT_EQ(prompts->errors.last(),
              QStringLiteral("The title cannot contain any of the following characters: /*?:\"<>|\\ or newline"));
    EXPECT_EQ(received("POST", "/packages"), 0u);
    EXPECT_EQ(received("GET", "/contacts"), lookups);
    EXPECT_FALSE(dialog->isSubmitting());
}

TEST_F(SendDialog, ReadinessNeedsAccountFilesTitleAndRecipients) {
    serveCloud();
    auto account = cloudAccount();
    open(account, {});
    ASSERT_TRUE(cascadeDone());
    EXPECT_FALSE(dialog->canSend());  // no file
    ASSERT_TRUE(drop(dialog, {QUrl::fromLocalFile("/t/a/report.pdf")}));
    EXPECT_EQ(dialog->_subjectEdit->text(), QString());
    EXPECT_FALSE(dialog->canSend());  // no title
    dialog->_subjectEdit->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->canSend());  // nobody named on the people tab
    dialog->_recipientsMulti->setPlainText(QStringLiteral(" ; ,"));
    EXPECT_FALSE(dialog->canSend());
    dialog->_recipientsMulti->setPlainText(QStringLiteral("ann@x.org"));
    EXPECT_TRUE(dialog->canSend());  // blanks count as a title
}

TEST_F(SendDialog, CopyHookDropsAreRefused) {
    serveCloud();
    // A temporary folder of the test's own: the per-user one is shared with
    // every other process of the user, which make and remove its hook
    // folder as they please.
    const QString temp = dir("temp");
    const QString hook = temp + QStringLiteral("/" PLAT_SHELL_COPY_FOLDER "/CopyHook");
    EXPECT_EQ(Coregui::copyHookFolder(temp), QString());  // none made yet
    ASSERT_TRUE(QDir().mkpath(hook));
    EXPECT_EQ(Coregui::copyHookFolder(temp), QDir::cleanPath(hook));
    auto account = cloudAccount();
    open(account, {"/t/a/report.pdf"});
    dialog->setTemporaryFolder(temp);
    ASSERT_TRUE(cascadeDone());
    for (const QString& path : {hook, hook + QStringLiteral("/"), hook + QStringLiteral("/./inner.txt")}) {
        EXPECT_FALSE(drop(dialog, {QUrl::fromLocalFile(QStringLiteral("/t/z/ok.txt")), QUrl::fromLocalFile(path)}))
            << path.toStdString();
        // A drop whose data differs from what passed the enter test is
        // judged again.
        QMimeData entered;
        entered.setUrls({QUrl::fromLocalFile(QStringLiteral("/t/z/ok.txt"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &entered, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/t/z/also.txt")), QUrl::fromLocalFile(path)});
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &dropped);
        EXPECT_FALSE(dropped.isAccepted()) << path.toStdString();
    }
    EXPECT_EQ(dialog->_filesList->count(), 1);
    // The same kind of drop without the hook folder goes through: the
    // refusals above were the hook's.
    QMimeData entered;
    entered.setUrls({QUrl::fromLocalFile(QStringLiteral("/t/z/ok.txt"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &entered, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &enter);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/t/z/also.txt"))});
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dialog->_filesList->count(), 2);
}

TEST_F(SendDialog, FilesSubmissionOnTheWire) {
    serveCloud();
    servePackage();
    stub->route("GET", contactTarget("W2", "ann@x.org"), 200, "[]");
    stub->route("POST", api() + "/contacts", 201,
                R"({"id":"c1","source_id":"c1","source_type":"user","email":"ann@x.org"})");
    stub->route(
        "GET", contactTarget("W2", "bob@x.org"), 200,
        R"([{"id":"c2","source_id":"c2","source_type":"user","member":true,"name":"Bob","email":"bob@x.org"}])");
    StubAnswer heldPackage;
    heldPackage.hold = true;
    heldPackage.status = 201;
    heldPackage.body = R"({"id":"p1","node_id":"n1","contents_file_id":"cf1"})";
    stub->route("POST", api() + "/packages", {heldPackage});
    auto account = cloudAccount();
    const QString report = file("a/report.pdf");
    const QString x = file("b/x.txt");
    open(account, {report, x});
    ASSERT_TRUE(cascadeDone());
    dialog->_recipientsMulti->setPlainText(QStringLiteral("ann@x.org; Bob (bob@x.org)"));
    dialog->_noteEdit->setPlainText(QStringLiteral("see inside"));
    ASSERT_TRUE(dialog->_sendBtn->isEnabled());
    const size_t start = stub->requests().size();

    QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
    QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
    const int refreshes = sso->refreshes.load();
    const int refreshesOnGuiThread = sso->refreshesOnGuiThread.load();
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    // The server calls run on a worker: the window waits disabled and the
    // event loop runs on.
    ASSERT_TRUE(waitFor([&]() { return received("POST", "/packages") == 1; }));
    EXPECT_TRUE(dialog->isSubmitting());
    EXPECT_FALSE(dialog->_contentFrame->isEnabled());
    EXPECT_FALSE(dialog->_sendBtn->isEnabled());
    Tavela::Testing::keepScreenshot(dialog, QStringLiteral("send/sending-disabled"));
    dialog->close();  // refused while the package is on its way
    EXPECT_TRUE(dialog->isVisible());
    stub->release();
    ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << prompts->errors.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&]() { return dialog.isNull(); }));
    EXPECT_EQ(sso->refreshes.load() - refreshes, 1);
    // The refresh may wait on the provider: it runs with the submission.
    EXPECT_EQ(sso->refreshesOnGuiThread.load() - refreshesOnGuiThread, 0);

    const std::vector<std::string> wanted = {"GET " + contactTarget("W2", "ann@x.org"), "POST " + api() + "/contacts",
                                             "GET " + contactTarget("W2", "bob@x.org"), "POST " + api() + "/packages"};
    auto requests = stub->requests();
    requests.erase(requests.begin(), requests.begin() + long(start));
    ASSERT_GE(requests.size(), 4u);
    for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(requests[i].method + " " + requests[i].target, wanted[i]);
    const QJsonObject contact = bodyOf(requests[1]);
    EXPECT_EQ(contact.value("email").toString(), QStringLiteral("ann@x.org"));
    EXPECT_EQ(contact.value("current_workspace_id").toString(), QStringLiteral("W2"));
    const QJsonObject package = bodyOf(requests[3]);
    EXPECT_EQ(package.value("file_names").toArray(), QJsonArray({"report.pdf", "x.txt"}));
    EXPECT_EQ(package.value("name").toString(), QStringLiteral("report.pdf (+ 1)"));
    EXPECT_EQ(package.value("note").toString(), QStringLiteral("see inside"));
    EXPECT_EQ(package.value("workspace_id").toString(), QStringLiteral("W2"));
    EXPECT_EQ(package.value("recipients").toArray(),
              QJsonArray({QJsonObject{{"id", "c1"}, {"type", "user"}}, QJsonObject{{"id", "c2"}, {"type", "user"}}}));
    for (const auto& r : requests) {
        if (r.path.find("/api/v1") == 0) {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(CountingSso::kToken)) << r.target;
        }
    }

    ASSERT_EQ(added.count(), 1);
    const Core::STransfer transfer = transfers->item(added.at(0).at(0).toString());
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->properties()->useAbsoluteDestinationPath());
    EXPECT_TRUE(transfer->properties()->allowDialogs());
    EXPECT_EQ(transfer->properties()->packageId(), QStringLiteral("p1"));
    EXPECT_EQ(transfer->properties()->accountId(), account->id());
    EXPECT_FALSE(logged(QString::fromLatin1(CountingSso::kToken)));
    EXPECT_FALSE(logged(QStringLiteral("node-SECRET-99")));
}

// Every token of the window's Files calls may wait on the sign-on provider:
// the window's event loop runs on while they are outstanding, also when a
// contact load that waits is replaced by the next workspace's.
TEST_F(SendDialog, AFilesWindowNeverWaitsOnTheProvider) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    serveCloud();
    servePackage();
    stub->route(
        "GET", contactTarget("W2", "bob@x.org"), 200,
        R"([{"id":"c2","source_id":"c2","source_type":"user","member":true,"name":"Bob","email":"bob@x.org"}])");
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(cascadeDone());
    dialog->_recipientsMulti->setPlainText(QStringLiteral("Bob (bob@x.org)"));
    ASSERT_TRUE(dialog->_sendBtn->isEnabled());
    QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << prompts->errors.join(" | ").toStdString();
    for (const auto& r : stub->requests()) {
        if (r.method == "POST" && r.path == api() + "/packages") {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + held->token.toStdString());
        }
    }
    EXPECT_TRUE(waitFor([&]() { return held->served() + held->onMainThread() == held->calls(); }));
    EXPECT_GT(held->calls(), 0);
    EXPECT_EQ(0, held->onMainThread());
    EXPECT_EQ(held->calls(), held->served());
    held->letGo();
}

// The spec text the builder writes is always an object; a maker that
// answers anything else stands for a spec the window cannot read.
TEST_F(SendDialog, ASpecThatIsNoObjectIsRefusedAndNotLogged) {
    serveCloud();
    stub->route("GET", contactTarget("W2", "ann@x.org"), 200,
                R"([{"id":"c1","source_id":"c1","source_type":"user","member":true,"email":"ann@x.org"}])");
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(cascadeDone());
    dialog->_recipientsMulti->setPlainText(QStringLiteral("ann@x.org"));
    const std::string secret = "node-SECRET-77";
    const std::string answers[] = {
        R"({"direction":"send","token":"Bearer )" + secret,  // cut off inside the token
        "null",
        R"(["Bearer )" + secret + R"("])",
        R"("Bearer )" + secret + R"(")",
        "{}",
        "",
    };
    for (const std::string& answer : answers) {
        int made = 0;
        dialog->setPackageMaker([&](const Tavela::Http::HttpRequest&, const std::vector<std::string>& paths,
                                    const std::vector<std::shared_ptr<Tavela::Files::V2::Contact>>& recipients,
                                    const std::shared_ptr<Tavela::Files::V2::PackageParams>&, std::string* id) {
            ++made;
            EXPECT_EQ(paths.size(), 1u);
            EXPECT_EQ(recipients.size(), 1u);
            *id = "p1";
            return answer;
        });
        prompts->errors.clear();
        QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
        QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
        QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; })) << answer;
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(finished.at(0).at(0).toBool()) << answer;
        EXPECT_EQ(prompts->errors, QStringList{QStringLiteral("Failed to send package: Could not parse transferSpec")})
            << answer;
        EXPECT_EQ(added.count(), 0) << answer;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isSubmitting());
        EXPECT_TRUE(dialog->_sendBtn->isEnabled());
        EXPECT_FALSE(logged(QString::fromStdString(secret))) << answer;
    }
    dialog->setPackageMaker(nullptr);
    EXPECT_EQ(count(QStringLiteral("Could not parse transferSpec")), 6);
}

TEST_F(SendDialog, ExternalSendingOffRefusesUnknownRecipients) {
    serveCloud(false);
    servePackage();
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(cascadeDone());
    dialog->_recipientsMulti->setPlainText(QStringLiteral("stranger@y.org"));
    QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(prompts->errors,
              QStringList{QStringLiteral(
                  "Failed to send package: This workspace doesn't allow sending packages to external users.\n"
                  "stranger@y.org")});
    EXPECT_EQ(received("POST", "/contacts"), 0u);
    EXPECT_EQ(received("POST", "/packages"), 0u);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->_sendBtn->isEnabled());
}

TEST_F(SendDialog, AWorkspaceOfUnknownRulesIsRefused) {
    serveCloud();
    servePackage();
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(cascadeDone());
    dialog->_recipientsMulti->setPlainText(QStringLiteral("ann@x.org"));
    dialog->_workspaceCmb->setItemData(dialog->_workspaceCmb->currentIndex(), QStringLiteral("WX"));
    const size_t before = stub->requests().size();
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    EXPECT_EQ(prompts->errors,
              QStringList{QStringLiteral("Failed to send package: The workspace of this package is not known.")});
    EXPECT_EQ(stub->requests().size(), before);
    EXPECT_FALSE(dialog->isSubmitting());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SendDialog, DropboxSubmissionSendsTheFormAndNoContactLookups) {
    serveCloud();
    servePackage();
    auto account = cloudAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(cascadeDone());
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsTabWidget->count() == 2; }));
    dialog->_recipientsMulti->setPlainText(QStringLiteral("left@over.org"));
    dialog->_recipientsTabWidget->setCurrentIndex(1);
    const size_t lookups = received("GET", "/contacts");
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);  // to the form
    QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);  // the form is empty
    EXPECT_EQ(prompts->errors.value(0),
              QStringLiteral("Failed to send package: Missing required fields: Project, Reviewer"));
    dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_Project:"))->setText(QStringLiteral("Apollo"));
    dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_Reviewer_1"))->setChecked(true);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << prompts->errors.join(" | ").toStdString();
    EXPECT_EQ(received("GET", "/contacts"), lookups);  // nobody looked up
    EXPECT_EQ(received("POST", "/contacts"), 0u);
    Tavela::Testing::StubRequest post;
    for (const auto& r : stub->requests())
        if (r.method == "POST" && r.path == api() + "/packages") post = r;
    const QJsonObject package = bodyOf(post);
    EXPECT_EQ(package.value("recipients").toArray(), QJsonArray({QJsonObject{{"id", "D1"}, {"type", "dropbox"}}}));
    const QJsonArray metadata = package.value("metadata").toArray();
    ASSERT_EQ(metadata.size(), 2);
    EXPECT_EQ(metadata.at(1).toObject().value("values").toArray(), QJsonArray({"B"}));
}

TEST_F(SendDialog, PackageExchangeSubmissionAndItsErrors) {
    stub->route("GET", "/people/@me/@all", 200,
                "<response><entry><id>1</id><preferredUsername>alice</preferredUsername><emails><value>alice@x.org"
                "</value><primary>true</primary></emails><tags>users</tags></entry><entry><id>2</id>"
                "<preferredUsername>team</preferredUsername><tags>workgroups</tags></entry></response>");
    auto account = exchangeAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsMulti->isEnabled(); }));
    EXPECT_FALSE(dialog->_workspaceContainer->isVisible());
    EXPECT_EQ(dialog->contactModel()->stringList(), QStringList({"alice (alice@x.org)", "team", "*team"}));
    dialog->_recipientsMulti->setPlainText(QStringLiteral("alice (alice@x.org); *team"));
    dialog->_subjectEdit->setText(QStringLiteral("T"));

    struct Case {
        int status;
        std::string body;
        bool close;
        const char* shown;
    } cases[] = {
        {400, "<package><error><text>Unknown recipient</text></error></package>", false,
         "Failed to send package: Unknown recipient"},
        {400, "oops", false, "Failed to send package. Could not parse error message from server."},
        {401, "", false,
         "Server error. Failed to send package:\nPlease make sure account is active and credentials are correct."},
        {0, "", true, "Server error. Failed to send package:\n"},
    };
    for (const Case& c : cases) {
        StubAnswer answer;
        answer.status = c.status;
        answer.body = c.body;
        answer.close = c.close;
        stub->route("POST", "/submit", {answer});
        prompts->errors.clear();
        QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
        QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; })) << c.status;
        ASSERT_EQ(prompts->errors.size(), 1) << c.status;
        EXPECT_TRUE(prompts->errors.at(0).startsWith(QString::fromUtf8(c.shown)))
            << prompts->errors.at(0).toStdString();
        EXPECT_TRUE(dialog->isVisible());
    }

    const auto requests = stub->requests();
    Tavela::Testing::StubRequest post;
    for (const auto& r : requests)
        if (r.method == "POST" && r.path == "/submit") post = r;
    EXPECT_EQ(post.header("Content-Type"), "application/vnd.tavela.package+xml");
    EXPECT_EQ(post.header("Accept"), "application/vnd.tavela.package+xml");
    QDomDocument xml;
    ASSERT_TRUE(xml.setContent(QByteArray::fromStdString(post.body)));
    const QDomElement root = xml.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("package"));
    QStringList to;
    for (QDomElement e = root.firstChildElement("to"); !e.isNull(); e = e.nextSiblingElement("to")) to << e.text();
    // The entry chosen from the list goes as its address.
    EXPECT_EQ(to, QStringList({"alice@x.org", "*team"}));
    EXPECT_EQ(root.firstChildElement("from").text(), QStringLiteral("alice"));
    EXPECT_EQ(root.firstChildElement("subject").text(), QStringLiteral("T"));
    EXPECT_FALSE(root.firstChildElement("body").isNull());
    EXPECT_FALSE(root.firstChildElement("form").isNull());
    EXPECT_FALSE(root.firstChildElement("form").hasChildNodes());

    stub->route("POST", "/submit", 200,
                "<package><id>P9</id><link href=\"drex://xfer@files.example.test/pkgs/P9/?auth=no&amp;token=T\"/>"
                "</package>");
    QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
    QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(added.count(), 1);
    ASSERT_TRUE(waitFor([&]() { return dialog.isNull(); }));
}

// The sender of a signed-on account is named by the sign-on lookup, which
// may ask the server: it runs with the submission, while the window's event
// loop runs on.
TEST_F(SendDialog, ASignedOnSenderIsLookedUpOffTheGuiThread) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    stub->route("GET", "/people/@me/@all", 200,
                "<response><entry><id>1</id><preferredUsername>bob</preferredUsername><emails><value>bob@x.org"
                "</value><primary>true</primary></emails><tags>users</tags></entry></response>");
    stub->route("POST", "/submit", 200,
                "<package><id>P7</id><link href=\"drex://xfer@files.example.test/pkgs/P7/?auth=no&amp;token=T\"/>"
                "</package>");
    auto account = Core::AccountManager::createAccount(QStringLiteral("Signed on"),
                                                       QString::fromStdString(stub->baseUrl()), QString(), QString());
    ASSERT_EQ(QStringLiteral("OAUTH"), account->properties()->authenticationType());
    account->properties()->setSsoHostType(1);
    const QString base = QString::fromStdString(stub->baseUrl());
    Core::CrateoServiceDiscovery d;
    d.fromVariantMap({{Core::CrateoServiceDiscovery::kPackageSubmitType, base + "/submit"},
                      {Core::CrateoServiceDiscovery::kContactsType, base + "/people"}});
    account->setCrateoServiceDiscovery(d);
    accounts->insert(account);
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsMulti->isEnabled(); }));
    dialog->_recipientsMulti->setPlainText(QStringLiteral("bob (bob@x.org)"));
    dialog->_subjectEdit->setText(QStringLiteral("T"));
    QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << prompts->errors.join(" | ").toStdString();

    Tavela::Testing::StubRequest post;
    for (const auto& r : stub->requests())
        if (r.method == "POST" && r.path == "/submit") post = r;
    QDomDocument xml;
    ASSERT_TRUE(xml.setContent(QByteArray::fromStdString(post.body)));
    EXPECT_EQ(xml.documentElement().firstChildElement("from").text(), held->user);
    EXPECT_GT(held->calls(), 0);
    EXPECT_EQ(0, held->onMainThread());
    EXPECT_EQ(held->calls(), held->served());
}

TEST_F(SendDialog, EncryptionAsksForThePassphraseFirst) {
    stub->route("GET", "/people/@me/@all", 200, "<response/>");
    auto account = exchangeAccount();
    open(account, {file("a/report.pdf")});
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsMulti->isEnabled(); }));
    dialog->_recipientsMulti->setPlainText(QStringLiteral("bob"));
    dialog->_encryptChk->setChecked(true);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);  // refused prompt: nothing sent
    EXPECT_EQ(prompts->passphraseAsked, 1);
    EXPECT_EQ(received("POST", "/submit"), 0u);
    EXPECT_TRUE(dialog->isVisible());

    stub->route("POST", "/submit", 200,
                "<package><id>P9</id><link href=\"drex://xfer@files.example.test/pkgs/P9/?auth=no&amp;token=T\"/>"
                "</package>");
    prompts->passphraseAnswer = QStringLiteral("pp-1");
    QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return added.count() == 1; }));
    const Core::STransfer transfer = transfers->item(added.at(0).at(0).toString());
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->properties()->contentProtection());
    EXPECT_EQ(transfer->properties()->passphrase(), QStringLiteral("pp-1"));
}

// ---- contact models on their own ----

TEST_F(SendDialog, ASecondFilesLoadSilencesTheFirst) {
    StubAnswer first;
    first.hold = true;
    first.body = R"([{"name":"Old","email":"old@x.org","source_type":"user","member":true}])";
    StubAnswer second;
    second.body = R"([{"name":"New","email":"new@x.org","source_type":"user","member":true},)"
                  R"({"name":"Ext","email":"ext@y.org","source_type":"user","member":false},)"
                  R"({"name":"Crew","source_type":"group","member":true}])";
    stub->route("GET", api() + "/contacts", {first, second});
    auto account = cloudAccount();
    auto model = std::make_unique<Core::FilesContactModel>();
    std::atomic<int> completions{0};
    QObject::connect(
        model.get(), &Core::ContactModel::loadContactsCompleted, model.get(), [&]() { ++completions; },
        Qt::DirectConnection);
    const bool external = false;
    model->loadInBackground(account, QStringLiteral("W1"), QString(), &external);
    ASSERT_TRUE(waitFor([&]() { return received("GET", "/contacts") == 1; }));
    model->loadInBackground(account, QStringLiteral("W1"), QString(), &external);
    ASSERT_TRUE(waitFor([&]() { return completions.load() == 1; }));
    ASSERT_TRUE(waitFor([&]() { return !model->stringList().isEmpty(); }));
    EXPECT_EQ(model->stringList(), QStringList({"New (new@x.org)", "Crew"}));
    stub->release();
    ASSERT_TRUE(
        waitFor([&]() { return count(QStringLiteral("FilesContactLoadThread: loadContactsCompleted emitted")) == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(model->stringList(), QStringList({"New (new@x.org)", "Crew"}));
    // Finished threads are joined when the next load starts.
    stub->route("GET", api() + "/contacts", 200, R"({"not":"a list"})");
    model->loadInBackground(account, QStringLiteral("W1"), QString(), &external);
    ASSERT_TRUE(waitFor([&]() { return completions.load() == 2; }));
    EXPECT_EQ(model->loadThreadCount(), 1);
    ASSERT_TRUE(waitFor([&]() { return model->stringList().isEmpty(); }));
    EXPECT_EQ(count(QStringLiteral("the contact list is no list")), 1);
}
