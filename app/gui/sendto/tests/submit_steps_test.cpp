// A submission as a sequence of server steps (contacts, package, upload
// set-up, the package-exchange submit) through the real window and its
// submission code against the API stand-in, for both kinds of account: each
// step in turn fails, answers oddly, gives a used id or answers slowly, and
// afterwards the server holds the whole package to exactly the chosen
// recipients, an unsent one without content or none, and the user saw the
// outcome. Also the ways files enter the package, and who a typed recipient
// may be.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "ContactModel.h"
#include "DialogFixture.h"

using namespace sendtest;
using Coregui::SendToDialog;

namespace {

class SubmitSteps : public DialogFixture {
protected:
    // The window of a Files account in workspace W2 (external sending as
    // given) with one file, "ann@x.org" typed.
    void openFiles(bool externalAllowed = true) {
        serveCloud(externalAllowed);
        servePackage();
        stub->route("GET", contactTarget("W2", "ann@x.org"), 200,
                    R"([{"id":"c1","source_id":"c1","source_type":"user","member":true,"name":"Ann",)"
                    R"("email":"ann@x.org"}])");
        open(cloudAccount(), {file("a/report.pdf")});
        ASSERT_TRUE(cascadeDone());
        dialog->_recipientsMulti->setPlainText(QStringLiteral("ann@x.org"));
    }
    // The window of a package-exchange account with one file to "alice".
    void openExchange() {
        stub->route("GET", "/people/@me/@all", 200, "<response/>");
        open(exchangeAccount(), {file("a/report.pdf")});
        ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsMulti->isEnabled(); }));
        dialog->_recipientsMulti->setPlainText(QStringLiteral("alice"));
        dialog->_subjectEdit->setText(QStringLiteral("T"));
    }
    // Send pressed; whether the submission ended in a transfer.
    bool send() {
        QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
        QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
        if (!waitFor([&]() { return finished.count() == 1; })) return false;
        return finished.at(0).at(0).toBool();
    }
    std::vector<Tavela::Testing::StubRequest> posted(const std::string& path) const {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.method == "POST" && r.path == path) out.push_back(r);
        return out;
    }
    // The recipients of the one package-exchange submission the server got.
    QStringList submittedTo() const {
        const auto submits = posted("/submit");
        if (submits.size() != 1) return {QStringLiteral("submissions: %1").arg(submits.size())};
        QDomDocument xml;
        if (!xml.setContent(QByteArray::fromStdString(submits[0].body))) return {QStringLiteral("no XML")};
        QStringList to;
        for (QDomElement e = xml.documentElement().firstChildElement("to"); !e.isNull(); e = e.nextSiblingElement("to"))
            to << e.text();
        return to;
    }
};

// Puts the text on the clipboard for one paste and the clipboard's text
// back afterwards.
class ClipboardText {
public:
    explicit ClipboardText(const QString& text) : m_before(QApplication::clipboard()->text()) {
        QApplication::clipboard()->setText(text);
    }
    ~ClipboardText() { QApplication::clipboard()->setText(m_before); }

private:
    QString m_before;
};

struct StepCase {
    const char* name;
    std::string method;
    std::string path;
    StubAnswer answer;
    const char* shown;  // what the window said, at its start
};

StubAnswer answer(int status, const std::string& body) {
    StubAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

// Files: every step after the contact look-up fails in turn. A package
// made before the failure stays on the server, never marked as sent, so no
// recipient sees it; the window says what failed and stays open.
TEST_F(SubmitSteps, FilesStepsFailingInTurnLeaveTheWholePackageOrNone) {
    const StepCase cases[] = {
        {"look-up refused", "GET", "", answer(500, R"({"message":"lookup down"})"),
         "Failed to send package: lookup down"},
        {"package refused", "POST", "/packages", answer(500, R"({"message":"no room"})"),
         "Failed to send package: no room"},
        {"upload node missing", "GET", "/nodes/n1", answer(503, ""),
         "Failed to send package: The server answered 503 Service Unavailable."},
        {"node token refused", "POST", "/oauth2/org1/token", answer(500, R"({"message":"no token"})"),
         "Failed to send package: no token"},
        {"package without its node", "POST", "/packages", answer(201, R"({"id":"p1","contents_file_id":"cf1"})"),
         "Failed to send package: "},
        {"token answer without a token", "POST", "/oauth2/org1/token", answer(200, R"({"expires_in":60})"),
         "Failed to send package: The server's token answer holds no token."},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        openFiles();
        const std::string path = c.path.empty() ? contactTarget("W2", "ann@x.org") : api() + c.path;
        stub->route(c.method, path, {c.answer});
        prompts->errors.clear();
        QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
        EXPECT_FALSE(send());
        ASSERT_EQ(1, prompts->errors.size());
        EXPECT_TRUE(prompts->errors.at(0).startsWith(QString::fromUtf8(c.shown)))
            << prompts->errors.at(0).toStdString();
        EXPECT_EQ(0, added.count());
        EXPECT_EQ(0u, received("DELETE", "/packages/p1"));
        EXPECT_EQ(0u, received("PUT", "/packages/p1"));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->_sendBtn->isEnabled());
        delete dialog.data();
    }
}

// A workspace that keeps packages inside: a typed entry whose look-up finds
// a member and an outsider is refused with the outsider's name before any
// package is made; an entry that finds two members is shown for the user to
// choose; its own address among them picks it.
TEST_F(SubmitSteps, EveryRecipientIsCheckedAgainstTheWorkspace) {
    openFiles(false);
    stub->route(
        "GET", contactTarget("W2", "x.org"), 200,
        R"([{"id":"c2","source_id":"c2","source_type":"user","member":true,"name":"Bob","email":"bob@x.org"},)"
        R"({"id":"c7","source_id":"c7","source_type":"user","member":false,"name":"Eve","email":"eve@x.org"}])");
    dialog->_recipientsMulti->setPlainText(QStringLiteral("x.org"));
    EXPECT_FALSE(send());
    ASSERT_EQ(1, prompts->errors.size());
    EXPECT_TRUE(prompts->errors.at(0).contains(QStringLiteral("Eve <eve@x.org>")))
        << prompts->errors.at(0).toStdString();
    EXPECT_FALSE(prompts->errors.at(0).contains(QStringLiteral("Bob <bob@x.org>")))
        << prompts->errors.at(0).toStdString();
    EXPECT_EQ(0u, received("POST", "/packages"));

    stub->route("GET", contactTarget("W2", "team"), 200,
                R"([{"id":"c2","source_id":"c2","source_type":"user","member":true,"name":"Bob","email":"bob@x.org"},)"
                R"({"id":"c3","source_id":"c3","source_type":"user","member":true,"name":"Cy","email":"cy@x.org"}])");
    dialog->_recipientsMulti->setPlainText(QStringLiteral("team"));
    prompts->errors.clear();
    EXPECT_FALSE(send());
    ASSERT_EQ(1, prompts->errors.size());
    EXPECT_TRUE(prompts->errors.at(0).contains(QStringLiteral("team: Bob <bob@x.org>, Cy <cy@x.org>")))
        << prompts->errors.at(0).toStdString();
    EXPECT_EQ(0u, received("POST", "/packages"));

    stub->route(
        "GET", contactTarget("W2", "bob@x.org"), 200,
        R"([{"id":"c2","source_id":"c2","source_type":"user","member":true,"name":"Bob","email":"bob@x.org"},)"
        R"({"id":"c9","source_id":"c9","source_type":"user","member":true,"name":"Bobby","email":"bobby@x.org"}])");
    dialog->_recipientsMulti->setPlainText(QStringLiteral("bob@x.org; bob@x.org"));
    prompts->errors.clear();
    EXPECT_TRUE(send()) << prompts->errors.join(" | ").toStdString();
    const auto packages = posted(api() + "/packages");
    ASSERT_EQ(1u, packages.size());
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(packages[0].body)).object().value("recipients"),
              QJsonArray({QJsonObject{{"id", "c2"}, {"type", "user"}}}));
}

// Package exchange: the submit refused, answered without an upload link,
// answered slowly, or with the id of a package whose transfer exists.
TEST_F(SubmitSteps, ExchangeSubmitAnswersAndTheirOutcome) {
    openExchange();
    struct Case {
        const char* name;
        StubAnswer answer;
        bool sent;
        const char* shown;
    } cases[] = {
        {"refused", answer(500, ""), false, "Server error. Failed to send package: "},
        {"no upload link", answer(200, "<package><id>P12</id></package>"), false,
         "Failed to send package: The server's answer for package P12 holds no upload address."},
        {"sent",
         answer(200,
                "<package><id>P11</id><link href=\"drex://xfer@files.example.test/pkgs/P11/?auth=no\"/>"
                "</package>"),
         true, ""},
        {"the same id again",
         answer(200,
                "<package><id>P11</id><link href=\"drex://xfer@files.example.test/pkgs/"
                "P11b/?auth=no\"/></package>"),
         true, ""},
    };
    QStringList made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!dialog) openExchange();
        StubAnswer slow = c.answer;
        slow.hold = true;
        stub->route("POST", "/submit", {slow});
        prompts->errors.clear();
        QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
        QSignalSpy finished(dialog.data(), &SendToDialog::submissionFinished);
        QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
        // While the server takes its time the window waits, disabled.
        ASSERT_TRUE(waitFor([&]() { return !posted("/submit").empty() && dialog->isSubmitting(); }));
        EXPECT_FALSE(dialog->_sendBtn->isEnabled());
        stub->release();
        ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
        EXPECT_EQ(c.sent, finished.at(0).at(0).toBool());
        EXPECT_EQ(c.sent ? 1 : 0, added.count());
        if (c.sent) {
            EXPECT_TRUE(prompts->errors.isEmpty()) << prompts->errors.join(" | ").toStdString();
            made << added.at(0).at(0).toString();
            ASSERT_TRUE(waitFor([&]() { return dialog.isNull(); }));
        } else {
            ASSERT_EQ(1, prompts->errors.size());
            EXPECT_TRUE(prompts->errors.at(0).startsWith(QString::fromUtf8(c.shown)))
                << prompts->errors.at(0).toStdString();
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(QStringLiteral("alice"), dialog->_recipientsMulti->toPlainText());
        }
        stub->clear();
    }
    // Two transfers, the first one's record untouched by the second.
    ASSERT_EQ(2, made.size());
    EXPECT_NE(made.at(0), made.at(1));
    EXPECT_EQ(QStringLiteral("P11"), made.at(0));
    const Core::STransfer first = transfers->item(made.at(0));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->properties()->input().contains(QStringLiteral("/pkgs/P11/")));
    const Core::STransfer second = transfers->item(made.at(1));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->properties()->input().contains(QStringLiteral("/pkgs/P11b/")));
}

// Repeated recipients go once.
TEST_F(SubmitSteps, ExchangeRecipientsGoOnceEach) {
    openExchange();
    dialog->_recipientsMulti->setPlainText(QStringLiteral("bob; bob; Bob"));
    stub->route("POST", "/submit", 500, "");
    send();
    const auto submits = posted("/submit");
    ASSERT_EQ(1u, submits.size());
    const std::string& body = submits[0].body;
    size_t count = 0;
    for (size_t at = body.find("<to>"); at != std::string::npos; at = body.find("<to>", at + 1)) ++count;
    EXPECT_EQ(1u, count) << body;
}

// An account removed while its window is open sends nothing: the window
// says so when Send is pressed and closes.
TEST_F(SubmitSteps, ARemovedAccountSendsNothing) {
    openExchange();
    stub->route("POST", "/submit", 200,
                "<package><id>P1</id><link href=\"drex://xfer@files.example.test/pkgs/P1/?auth=no\"/></package>");
    dialog->_recipientsMulti->clear();
    QTest::keyClicks(dialog->_recipientsMulti, "bob@x.org");
    ASSERT_TRUE(dialog->_sendBtn->isEnabled());
    const QString id = dialog->model()->currentAccount()->id();
    ASSERT_EQ(1, accounts->remove(id));
    ASSERT_FALSE(accounts->findById(id));
    QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
    QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return dialog.isNull() || !prompts->errors.isEmpty(); }));
    EXPECT_EQ(QStringList{QStringLiteral("Package not sent. Account has been deleted.")}, prompts->errors);
    EXPECT_TRUE(waitFor([&]() { return dialog.isNull(); }));
    EXPECT_TRUE(posted("/submit").empty());
    EXPECT_EQ(0, added.count());
}

// A request naming an account no one has is refused in the window, which
// never takes another account for it.
TEST_F(SubmitSteps, ARequestForAnUnknownAccountIsRefused) {
    stub->route("GET", "/people/@me/@all", 200, "<response/>");
    stub->route("POST", "/submit", 500, "");
    exchangeAccount();
    auto request = QSharedPointer<Core::CrateoSendRequest>::create();
    request->account = QStringLiteral("acc-gone");
    request->paths.push_back(file("a/report.pdf").toStdString());
    dialog = new SendToDialog();
    dialog->setSendRequest(request);
    dialog->showCentered();
    EXPECT_EQ(QStringList{QStringLiteral("Package not sent. Account id not found: acc-gone")}, prompts->errors);
    EXPECT_TRUE(waitFor([&]() { return dialog.isNull(); }));
    EXPECT_TRUE(posted("/submit").empty());
}

// Addresses pasted one per line are one recipient each, as with ";" and ",".
TEST_F(SubmitSteps, AddressesPastedOnePerLineAreRecipientsEach) {
    openExchange();
    stub->route("POST", "/submit", 500, "");
    dialog->_recipientsMulti->clear();
    {
        const ClipboardText pasted(QStringLiteral("bob@x.org\nann@y.org\r\ncy@z.org\n"));
        QTest::keyClick(dialog->_recipientsMulti, Qt::Key_V, Qt::ControlModifier);
    }
    ASSERT_TRUE(dialog->_recipientsMulti->toPlainText().contains(QLatin1Char('\n')));
    send();
    EXPECT_EQ(QStringList({"bob@x.org", "ann@y.org", "cy@z.org"}), submittedTo());
}

// A contact chosen from the completion goes as its address, whatever its
// name holds; a typed name still goes as typed.
TEST_F(SubmitSteps, AChosenContactGoesAsItsAddressEvenWithACommaInItsName) {
    stub->route("GET", "/people/@me/@all", 200,
                "<response><entry><id>1</id><preferredUsername>doe, jane</preferredUsername><emails><value>"
                "jane@x.org</value><primary>true</primary></emails><tags>users</tags></entry></response>");
    stub->route("POST", "/submit", 500, "");
    open(exchangeAccount(), {file("a/report.pdf")});
    ASSERT_TRUE(waitFor([&]() { return dialog->_recipientsMulti->isEnabled(); }));
    ASSERT_EQ(QStringList{QStringLiteral("doe, jane (jane@x.org)")}, dialog->contactModel()->stringList());
    dialog->_subjectEdit->setText(QStringLiteral("T"));
    QTest::keyClicks(dialog->_recipientsMulti, "carl, doe");
    QAbstractItemView* popup = dialog->_recipientsMulti->completer()->popup();
    ASSERT_TRUE(waitFor([&]() { return popup->isVisible(); }));
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_EQ(QStringLiteral("carl, doe, jane (jane@x.org); "), dialog->_recipientsMulti->toPlainText());
    send();
    EXPECT_EQ(QStringList({"carl", "jane@x.org"}), submittedTo());
}

// Files entering through the request that opens the window obey the rule
// the other ways obey: one file of each name (the second is named in the
// conflict box), and no name with a line break.
TEST_F(SubmitSteps, ARequestsFilesObeyTheSameNameRule) {
    stub->route("GET", "/people/@me/@all", 200, "<response/>");
    const QString first = file("b/x.txt");
    const QString second = file("c/x.txt");
    const QString broken = dir("files") + QStringLiteral("/d/bad\nname.txt");
    open(exchangeAccount(), {first, second, broken});
    EXPECT_EQ(QStringList{QDir::toNativeSeparators(first)}, listed());
    EXPECT_EQ(QStringList{first}, dialog->model()->files());
    ASSERT_EQ(1, prompts->conflicts.size());
    EXPECT_TRUE(prompts->conflicts.at(0).contains(QStringLiteral("x.txt"))) << prompts->conflicts.at(0).toStdString();
}

}  // namespace
