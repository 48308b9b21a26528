// The account verification dialog on its frame, over the real account
// manager: results, errors shown or not, the re-authentication offer of a
// sign-on account without a token (its sign-in's host detection on the real
// HTTP client), Remove and close; the wizard-style frame itself; and the
// remote-folder tree's error boxes.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "Account.h"
#include "AccountRemoval.h"
#include "AccountVerificationDialog.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "FilesNodeProvider.h"
#include "HttpClient.h"
#include "IHiddenFileFilter.h"
#include "MyWizardPage.h"
#include "NodeFileSystemModelDelegateTreeView.h"
#include "ServiceContainer.h"
#include "SetupFixture.h"
#include "SignInWorker.h"
#include "StubClientServices.h"
#include "WizardDialog.h"
#include "model/ConnectionInfo.h"
#include "model/NodeFileSystemModel.h"
#include "node/NodeApi.h"

using namespace Coregui;
using Tavela::Testing::BoxAnswerer;
using Tavela::Testing::keepScreenshot;

namespace {

class VerificationDialog : public SetupFixture {
protected:
    // The sign-in's host detection runs on the real HTTP client.
    static void SetUpTestSuite() {
        using Tavela::Foundation::ServiceLocator;
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
    }
    void SetUp() override {
        SetupFixture::SetUp();
        basic = Core::AccountManager::createAccount("Office", "https://files.example", "alice", "secret-1");
        accounts->insert(basic);
        oauth = Core::AccountManager::createAccount("Sign-on", "https://127.0.0.1:1", "", "");
        accounts->insert(oauth);
    }
    void TearDown() override {
        basic.reset();
        oauth.reset();
        SetupFixture::TearDown();
    }
    // Runs the dialog; `whileOpen` acts once it is shown.
    int runModal(AccountVerificationDialog& dialog, std::function<void()> whileOpen = nullptr) {
        if (whileOpen)
            QTimer::singleShot(0, &dialog, [&dialog, whileOpen] {
                if (waitFor([&dialog] { return dialog.isVisible(); })) whileOpen();
            });
        return dialog.showModal();
    }
    int buttonsNamed(const QWidget& dialog, const char* name) const {
        return dialog.findChildren<QPushButton*>(QString::fromLatin1(name)).size();
    }

    Core::SAccount basic, oauth;
};

}  // namespace

TEST_F(VerificationDialog, WithoutAnAccountNothingRuns) {
    AccountVerificationDialog dialog;
    dialog.setAccount(nullptr, true);
    EXPECT_EQ(0, dialog.showModal());
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(VerificationDialog, SuccessAcceptsAndAnotherAccountsResultIsIgnored) {
    server.sync = true;
    server.held = true;
    AccountVerificationDialog dialog;
    dialog.setAccount(basic, false);
    dialog.lookUpHost();
    EXPECT_EQ("Looking up host...", dialog.statusText());
    const int result = runModal(dialog, [this, &dialog] {
        emit accounts->queryAccountServicesError(QStringLiteral("another-id"), QStringLiteral("not yours"));
        settle();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.hasError());
        server.held = false;
    });
    EXPECT_EQ(QDialog::Accepted, result);
    EXPECT_FALSE(dialog.hasError());
    EXPECT_TRUE(basic->properties()->errorMessage().isEmpty());
    EXPECT_FALSE(dialog.account());  // released by the reset at the end
}

TEST_F(VerificationDialog, ErrorsCloseOrStayAsAsked) {
    server.error = QStringLiteral("Could not resolve host.");
    {
        AccountVerificationDialog dialog;
        dialog.setAccount(basic, false);
        dialog.lookUpHost();
        EXPECT_EQ(QDialog::Rejected, runModal(dialog));
        EXPECT_EQ("Could not resolve host.", dialog.errorText());
        EXPECT_EQ("Could not resolve host.", basic->properties()->errorMessage());
    }
    AccountVerificationDialog dialog;
    dialog.setAccount(basic, true);
    dialog.lookUpHost();
    const int result = runModal(dialog, [&dialog] {
        ASSERT_TRUE(waitFor([&dialog] { return dialog.hasError(); }));
        EXPECT_EQ("Error verifying host: https://files.example", dialog.statusText());
        EXPECT_EQ("Could not resolve host.", dialog.messageText());
        EXPECT_EQ("OK", dialog.dialogCancelButton()->text());
        QTest::mouseClick(dialog.dialogCancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(QDialog::Rejected, result);
    EXPECT_EQ("", dialog.errorText());  // cleared by the reset after OK
}

TEST_F(VerificationDialog, ASignOnAccountWithoutTokenIsOfferedNextAndRemove) {
    AccountVerificationDialog dialog;
    dialog.setAccount(oauth, true);
    // Refused by the check, which reads the token on its own thread: no token.
    dialog.lookUpHost();
    ASSERT_TRUE(waitFor([&dialog] { return dialog.hasError(); }));
    EXPECT_EQ("Please click 'Next' to re-authenticate the account: 'Sign-on'.", dialog.errorText());
    EXPECT_EQ(dialog.errorText(), dialog.messageText());
    EXPECT_EQ(1, buttonsNamed(dialog, "_removeBtn"));
    EXPECT_EQ(1, buttonsNamed(dialog, "_nextBtn"));
    EXPECT_EQ(dialog.nextButton(), dialog.defaultButton());
    dialog.lookUpHost();  // a second failure adds no buttons
    ASSERT_TRUE(waitFor([&dialog] { return dialog.hasError() && dialog.isEnabled(); }));
    EXPECT_EQ(1, buttonsNamed(dialog, "_removeBtn"));
    EXPECT_EQ(1, buttonsNamed(dialog, "_nextBtn"));
    EXPECT_TRUE(dialog.dialogCancelButton()->isHidden());
    ASSERT_TRUE(Tavela::Testing::showAndWait(&dialog));
    keepScreenshot(&dialog, QStringLiteral("wizard/verification-dialog-reauth"));
    // The token never reaches a title or the log.
    EXPECT_FALSE(dialog.windowTitle().contains(QLatin1String("token")));

    // Next with a host that does not answer: no token, both buttons back.
    record();
    QTest::mouseClick(dialog.nextButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isEnabled());
    ASSERT_TRUE(waitFor([&dialog] { return dialog.isEnabled(); }));
    EXPECT_TRUE(dialog.nextButton()->isEnabled());
    EXPECT_TRUE(dialog.removeButton()->isEnabled());
    EXPECT_TRUE(sso->getTokenCalls.isEmpty());
    EXPECT_EQ(1, count("AccountsPrefWidget::onUpdateTokenButtonClicked()"));
    EXPECT_EQ(1, count("The sign-in of the account failed: "));
    dialog.hide();
}

TEST_F(VerificationDialog, ClosingKeepsTheAccountAndRemoveAsksFirst) {
    {
        AccountVerificationDialog dialog;
        dialog.setAccount(oauth, true);
        dialog.lookUpHost();
        EXPECT_EQ(QDialog::Rejected, runModal(dialog, [&dialog] { dialog.close(); }));
        EXPECT_TRUE(accounts->findById(oauth->id()));
    }
    AccountVerificationDialog dialog;
    dialog.setAccount(oauth, true);
    dialog.lookUpHost();
    utils->answers = {false, true};
    const int result = runModal(dialog, [&dialog, this] {
        // The check reports the missing token from its own thread.
        ASSERT_TRUE(waitFor([&dialog] { return dialog.removeButton() != nullptr; }));
        QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
        // Declined: the dialog and the account stay.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(accounts->findById(oauth->id()));
        QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
    });
    EXPECT_EQ(QDialog::Rejected, result);
    ASSERT_EQ(2, utils->questions.size());
    EXPECT_EQ(
        "Are you sure you want to remove Sign-on?\nAll account transfers and services will be stopped and removed.",
        utils->questions.front());
    EXPECT_FALSE(accounts->findById(oauth->id()));
}

// Puts an instance into the service container for the scope of a test;
// afterwards the type resolves to nothing (none of them was there before).
template <class T>
struct ScopedInstance {
    explicit ScopedInstance(std::shared_ptr<T> instance) {
        Tavela::Foundation::ServiceLocator::registerInstance<T>(std::move(instance));
    }
    ~ScopedInstance() { Tavela::Foundation::ServiceLocator::registerInstance<T>(nullptr); }
};

TEST_F(VerificationDialog, RemoveIsRefusedWhileAFileOfTheAccountIsCheckedOut) {
    using namespace Tavela::FileSystem;
    // The lock manager over its record store on disk; the services it looks
    // up for check-outs and check-ins are never reached here.
    ScopedInstance<Tavela::Foundation::SimpleDb> store(
        std::make_shared<Tavela::Foundation::SimpleDbSqlite>(dir("locks.db").toStdString()));
    ScopedInstance<AccountProvider> provider(nullptr);
    ScopedInstance<FileSystem> facade(nullptr);
    ScopedInstance<IHiddenFileFilter> hidden(nullptr);
    ScopedInstance<Tavela::Node::V2::NodeApi> node(nullptr);
    ScopedInstance<FilesNodeProvider> nodes(nullptr);
    auto manager = std::make_shared<FileLocksManager>();
    ScopedInstance<FileLocksManager> locks(manager);
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->fileId = "f1";
    lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
    lock->tags->accountId = oauth->id().toStdString();
    lock->tags->remotePath = "/Docs/a.txt";
    manager->addLock(lock);
    EXPECT_FALSE(hasCheckedOutFiles(basic->id()));

    AccountVerificationDialog dialog;
    dialog.setAccount(oauth, true);
    dialog.lookUpHost();
    const int result = runModal(dialog, [&dialog] {
        ASSERT_TRUE(waitFor([&dialog] { return dialog.removeButton() != nullptr; }));
        QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
        // Refused before any question: the dialog and the account stay.
        EXPECT_TRUE(dialog.isVisible());
        dialog.close();
    });
    EXPECT_EQ(QDialog::Rejected, result);
    EXPECT_TRUE(utils->questions.isEmpty());
    EXPECT_EQ(QStringList{"You have files checked out. Check in or revert your changes before removing the account."},
              utils->messages);
    EXPECT_TRUE(accounts->findById(oauth->id()));
}

// ---- the frame ----

TEST_F(VerificationDialog, TheFrameClosesWithItsCodesAndKeepsOneDefaultButton) {
    struct Row {
        void (WizardDialog::*close)();
        int code;
    };
    const Row rows[] = {{&WizardDialog::closeWithCode2, 2},
                        {&WizardDialog::closeWithCode3, 3},
                        {&WizardDialog::closeWithCode4, 4},
                        {&WizardDialog::accept, 1},
                        {&WizardDialog::reject, 0}};
    for (const Row& row : rows) {
        WizardDialog frame(nullptr, true);
        frame.setTitle(QStringLiteral("Frame"));
        auto* extra = new QPushButton(QStringLiteral("Go"), &frame);
        frame.addButton(extra);
        EXPECT_EQ(extra, frame.defaultButton());
        EXPECT_FALSE(extra->isDefault());  // default only while shown
        QTimer::singleShot(0, &frame, [&frame, &row, extra] {
            EXPECT_TRUE(extra->isDefault());
            EXPECT_FALSE(frame.cancelButton()->isDefault());
            (frame.*row.close)();
        });
        EXPECT_EQ(row.code, frame.showModal());
    }
    WizardDialog frame(nullptr, false);
    frame.setTitle(QStringLiteral("Frame"));
    frame.retranslate();
    EXPECT_EQ("TextLabel", frame.titleText());
}

// ---- the remote-folder tree's error boxes ----

TEST_F(VerificationDialog, OneErrorBoxPerFolderAndCancelCollapsesIt) {
    QTreeView view;
    Core::NodeFileSystemModel model(basic, tavelamirra::ConnectionInfo::fromAccount(*basic->properties()),
                                    basic->name(), nullptr, true);
    view.setModel(&model);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&view));
    ASSERT_TRUE(waitFor([&model] { return model.rowCount() > 0; }, 3000));
    const QModelIndex top = model.index(0, 0);
    view.expand(top);
    ASSERT_TRUE(waitFor([&model, top] { return model.rowCount(top) > 0; }, 3000));
    Core::NodeFileModelItem* folder = model.itemFromIndex(model.index(0, 0, top));
    view.expand(model.index(0, 0, top));
    auto* delegate = new Core::NodeFileSystemModelDelegateTreeView(&view, &model);
    model.connectBusySignals(delegate);

    bool retry = true;
    bool nestedAnswer = false;
    bool nestedRetry = true;
    std::unique_ptr<BoxAnswerer> cancel;
    // While the box is open, the folder fails a second time; then the box
    // is answered with Cancel.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (cancel || !QApplication::activeModalWidget()) return;
        EXPECT_TRUE(delegate->isReporting(folder));
        nestedAnswer = delegate->browseError(QStringLiteral("again"), folder, &nestedRetry);
        cancel.reset(new BoxAnswerer(QMessageBox::RejectRole));
    });
    poll.start(5);
    EXPECT_TRUE(delegate->browseError(QStringLiteral("Listing failed."), folder, &retry));
    poll.stop();
    EXPECT_TRUE(nestedAnswer);
    EXPECT_FALSE(nestedRetry);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(1, cancel->answered());
    EXPECT_EQ(QStringList{QStringLiteral("Listing failed.")}, cancel->texts());
    EXPECT_FALSE(retry);
    EXPECT_FALSE(view.isExpanded(model.index(0, 0, top)));
    EXPECT_FALSE(delegate->isReporting(folder));
    cancel.reset();
    {
        BoxAnswerer again(QMessageBox::AcceptRole);
        view.expand(model.index(0, 0, top));
        EXPECT_TRUE(delegate->browseError(QStringLiteral("Listing failed."), folder, &retry));
        EXPECT_EQ(1, again.answered());
    }
    EXPECT_TRUE(retry);
    EXPECT_TRUE(view.isExpanded(model.index(0, 0, top)));

    delegate->onBusyStart();
    EXPECT_EQ(Qt::WaitCursor, view.cursor().shape());
    delegate->onBusyEnd();
    EXPECT_EQ(Qt::ArrowCursor, view.cursor().shape());
    // Without a view nothing changes.
    Core::NodeFileSystemModelDelegateTreeView loose(nullptr, &model);
    loose.onBusyStart();
    loose.onBusyEnd();
}

// ---- forms ----

TEST_F(VerificationDialog, AMissingFormOrControlIsRefusedWithCode2) {
    QWidget parent;
    try {
        loadWizardForm(QStringLiteral(":/forms/nosuchform.ui"), &parent);
        ADD_FAILURE() << "a missing form loaded";
    } catch (const Core::InternalException& e) {
        EXPECT_EQ(2, e.code());
        EXPECT_TRUE(e.message().contains(QLatin1String("nosuchform.ui")));
    }
    QWidget* form = loadWizardForm(QStringLiteral(":/forms/crateo1wizard.ui"), &parent);
    EXPECT_NE(nullptr, requireControl<QLineEdit>(form, "_destinationEdt"));
    try {
        requireControl<QLineEdit>(form, "_treeView");
        ADD_FAILURE() << "a missing control was found";
    } catch (const Core::InternalException& e) {
        EXPECT_EQ(2, e.code());
        EXPECT_TRUE(e.message().contains(QLatin1String("_treeView")));
    }
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"

// The sign-in's worker is joined and deleted by the time its answer runs: a
// program that ends right after the answer leaves no thread object behind
// for a deletion it would never run.
TEST_F(VerificationDialog, TheSignInWorkerIsGoneWhenItsAnswerRuns) {
    auto worker = std::make_shared<QPointer<QThread>>();
    bool answered = false, workerGone = false;
    QObject receiver;
    Coregui::startSignIn(
        std::make_shared<Core::ISsoAdapter>(), "id",
        [worker] {
            *worker = QThread::currentThread();
            return SignInTarget{};
        },
        &receiver,
        [&](const QString& token, const QString&) {
            answered = true;
            workerGone = worker->isNull();
            EXPECT_TRUE(token.isEmpty()) << "the plain adapter signs nobody in";
        });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_TRUE(workerGone);
}
