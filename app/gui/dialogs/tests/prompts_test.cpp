// The credential, passphrase and connection prompts on real windows: what
// OK refuses and accepts, the error lines and what hides them, the outcome
// codes, Escape, Enter, the remember rules, the accessibility notices, that
// no secret reaches an accessible text, and a screenshot of each form.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "AuthenticationWindow.h"
#include "ConfirmationWindow.h"
#include "DialogsFixture.h"
#include "PassphraseWindow.h"

using Tavela::Testing::AccessibleEventRecorder;
using Tavela::Testing::keepScreenshot;
using Tavela::Testing::showAndWait;

namespace {

// Every accessible name, description and value in the window.
QStringList accessibleTexts(QWidget* window) {
    QStringList texts;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets << window;
    for (QWidget* w : widgets) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface) continue;
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
            texts << iface->text(kind);
    }
    return texts;
}

}  // namespace

class PromptsTest : public DialogsFixture {};

// ---- credential prompt ----

TEST_F(PromptsTest, CredentialOkRefusesEmptyFieldsAndOverlongPasswords) {
    struct Case {
        const char* name;
        QString user;
        QString password;
        bool accepted;
        bool error;
    } cases[] = {
        {"empty user", "", "secret", false, false},
        {"empty password", "alice", "", false, false},
        {"63 characters", "alice", QString(63, QLatin1Char('p')), true, false},
        {"64 characters", "alice", QString(64, QLatin1Char('p')), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coregui::AuthenticationWindow window;
        window.setCredentials("server1", "", "");
        ASSERT_TRUE(showAndWait(&window));
        QSignalSpy closed(&window, &Coregui::AuthenticationWindow::closed);
        type(part<QLineEdit>(&window, "_userFld"), c.user);
        type(part<QLineEdit>(&window, "_passwordFld"), c.password);
        if (QString(c.name) == "empty user") keepScreenshot(&window, "dialogs/credential-empty");
        QTest::mouseClick(part<QPushButton>(&window, "_okBtn"), Qt::LeftButton);
        auto* error = part<QLabel>(&window, "_errorLbl");
        EXPECT_EQ(c.accepted ? 0 : 1, window.outcome());
        EXPECT_EQ(!c.accepted, window.isVisible());
        EXPECT_EQ(c.accepted ? 1 : 0, closed.count());
        EXPECT_EQ(c.error, error->isVisible());
        if (c.accepted) {
            EXPECT_EQ(c.user, window.userName());
            EXPECT_EQ(c.password, window.password());
            EXPECT_FALSE(window.remember());
        }
        if (c.error) {
            EXPECT_EQ(QStringLiteral("Password is too long. Maximum length is 63."), error->text());
            EXPECT_TRUE(error->styleSheet().contains(QStringLiteral("255, 0, 0")));
            keepScreenshot(&window, "dialogs/credential-too-long");
        }
    }
}

TEST_F(PromptsTest, CredentialErrorGoesWithAPasswordEditOnly) {
    Coregui::AuthenticationWindow window;
    window.setCredentials("server1", "alice", QString(64, QLatin1Char('p')));
    ASSERT_TRUE(showAndWait(&window));
    QTest::mouseClick(part<QPushButton>(&window, "_okBtn"), Qt::LeftButton);
    auto* error = part<QLabel>(&window, "_errorLbl");
    ASSERT_TRUE(error->isVisible());
    QTest::keyClick(part<QLineEdit>(&window, "_userFld"), Qt::Key_B);
    EXPECT_TRUE(error->isVisible());
    QTest::keyClick(part<QLineEdit>(&window, "_passwordFld"), Qt::Key_Backspace);
    EXPECT_FALSE(error->isVisible());
}

TEST_F(PromptsTest, CredentialIgnoresEscapeHasNoCloseButtonAndHidesTheRememberBox) {
    Coregui::AuthenticationWindow window;
    window.setCredentials("server1", "alice", "secret");
    ASSERT_TRUE(showAndWait(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Qt::ApplicationModal, window.windowModality());
    // Nothing would keep the password: the box is not offered.
    EXPECT_FALSE(part<QCheckBox>(&window, "_rememberChk")->isVisible());
    // Cancel: outcome 1, the fields' offer stays the caller's.
    QTest::mouseClick(part<QPushButton>(&window, "_cancelBtn"), Qt::LeftButton);
    EXPECT_EQ(1, window.outcome());
    EXPECT_FALSE(window.remember());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(PromptsTest, CredentialAnnouncesTheHostAndKeepsThePasswordOutOfAccessibleTexts) {
    AccessibleEventRecorder recorder;
    Coregui::AuthenticationWindow window;
    auto* login = part<QLabel>(&window, "_loginLbl");
    // Qt announces a label's new text itself; the prompt once more.
    QLabel plain;
    recorder.clear();
    plain.setText(QStringLiteral("Login to: server1"));
    const int byQt = recorder.count(QAccessible::NameChanged, &plain);
    window.setHost("server1");
    EXPECT_EQ(QStringLiteral("Login to: server1"), login->text());
    EXPECT_EQ(byQt + 1, recorder.count(QAccessible::NameChanged, login));
    ASSERT_TRUE(showAndWait(&window));
    const QString secret = QStringLiteral("Sup3r-Secret-Pw");
    type(part<QLineEdit>(&window, "_passwordFld"), secret);
    QTest::keyClick(part<QLineEdit>(&window, "_passwordFld"), Qt::Key_X);
    for (const QString& text : accessibleTexts(&window)) EXPECT_FALSE(text.contains(QStringLiteral("Sup3r")));
    // A language change puts the form's texts back.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&window, &change);
    EXPECT_EQ(QStringLiteral("Login to:"), login->text());
}

// ---- passphrase prompt ----

TEST_F(PromptsTest, PassphraseChecksEachFormsFields) {
    struct Case {
        const char* name;
        bool upload;
        QString passphrase;
        QString confirmation;
        QString error;  // empty: accepted
        const char* screenshot;
    } cases[] = {
        {"decrypt, empty", false, "", "anything", "'Passphrase' field must be entered.", "dialogs/passphrase-decrypt"},
        {"decrypt, confirmation ignored", false, "abc", "different", "", nullptr},
        {"encrypt, empty confirmation", true, "abc", "", "'Passphrase' and 'Confirm' fields must be entered.", nullptr},
        {"encrypt, case differs", true, "Secret", "secret", "Passphrase confirmation does not match.",
         "dialogs/passphrase-encrypt-mismatch"},
        {"encrypt, 64 characters", true, QString(64, QLatin1Char('q')), QString(64, QLatin1Char('q')),
         "Passphrase is too long. Maximum length is 63.", nullptr},
        {"encrypt, 63 characters", true, QString(63, QLatin1Char('q')), QString(63, QLatin1Char('q')), "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessibleEventRecorder recorder;
        Coregui::PassphraseWindow window;
        window.setUpload(c.upload);
        ASSERT_TRUE(showAndWait(&window));
        type(part<QLineEdit>(&window, "_passphraseFld"), c.passphrase);
        type(part<QLineEdit>(&window, "_passphraseConfirmationFld"), c.confirmation);
        auto* error = part<QLabel>(&window, "_errorLbl");
        recorder.clear();
        QTest::mouseClick(part<QPushButton>(&window, "_okBtn"), Qt::LeftButton);
        if (c.error.isEmpty()) {
            EXPECT_EQ(0, window.outcome());
            EXPECT_EQ(c.passphrase, window.passphrase());
            EXPECT_FALSE(window.isVisible());
        } else {
            EXPECT_EQ(2, window.outcome());
            EXPECT_TRUE(window.passphrase().isEmpty());
            EXPECT_EQ(c.error, window.errorText());
            // Screen readers read the error at once: it takes the focus.
            EXPECT_EQ(error, QApplication::focusWidget());
            EXPECT_GE(recorder.count(QAccessible::Focus, error), 1);
            if (c.screenshot) keepScreenshot(&window, c.screenshot);
            // Any edit hides it again.
            QTest::keyClick(part<QLineEdit>(&window, "_passphraseConfirmationFld"), Qt::Key_Z);
            EXPECT_FALSE(error->isVisible());
        }
    }
}

TEST_F(PromptsTest, PassphraseCancelIgnoresEscapeAndKeepsTheModeOnALanguageChange) {
    Coregui::PassphraseWindow window;
    window.setUpload(false);
    ASSERT_TRUE(showAndWait(&window));
    EXPECT_EQ(QStringLiteral("Protected Content - Frame Test"), window.windowTitle());
    EXPECT_EQ(QStringLiteral("Enter a passphrase to decrypt protected files as they are downloaded."), window.text());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&window, &change);
    // The form's encrypt text comes back, the decrypt form stays.
    EXPECT_EQ(QStringLiteral("Enter a passphrase to store files in an encrypted format on the server."), window.text());
    EXPECT_FALSE(window.isUpload());
    type(part<QLineEdit>(&window, "_passphraseFld"), "Phr4se-Kept-Secret");
    type(part<QLineEdit>(&window, "_passphraseConfirmationFld"), "Phr4se-Kept-Secret");
    for (const QString& text : accessibleTexts(&window)) EXPECT_FALSE(text.contains(QStringLiteral("Phr4se")));
    QTest::mouseClick(part<QPushButton>(&window, "_cancelBtn"), Qt::LeftButton);
    EXPECT_EQ(2, window.outcome());
    EXPECT_TRUE(window.passphrase().isEmpty());
    EXPECT_FALSE(window.isVisible());
}

// ---- connection confirmation ----

TEST_F(PromptsTest, ConfirmationOfARestrictedHostNeverRemembers) {
    AccessibleEventRecorder recorder;
    Coregui::ConfirmationWindow window;
    window.setRemember(true);
    window.setHost("web.test", true);
    EXPECT_EQ(QStringLiteral("An attempt is being made to connect with web.test [RESTRICTED].\n"
                             "Do you want to allow this?"),
              window.text());
    EXPECT_EQ(1, recorder.count(QAccessible::DescriptionChanged, &window));
    EXPECT_FALSE(part<QCheckBox>(&window, "_rememberChk")->isEnabled());
    ASSERT_TRUE(showAndWait(&window));
    keepScreenshot(&window, "dialogs/confirmation-restricted");
    QTest::mouseClick(part<QPushButton>(&window, "_allowBtn"), Qt::LeftButton);
    EXPECT_EQ(0, window.outcome());
    EXPECT_FALSE(window.remember());
}

TEST_F(PromptsTest, ConfirmationAnswers) {
    struct Case {
        const char* name;
        bool tick;
        std::function<void(QWidget*)> act;
        int outcome;
        bool remember;
    } cases[] = {
        {"deny, box ticked", true,
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("_denyBtn"), Qt::LeftButton); }, 1, true},
        {"allow, box empty", false,
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("_allowBtn"), Qt::LeftButton); }, 0, false},
        {"enter on the message line", false,
         [](QWidget* w) {
             QWidget* label = w->findChild<QWidget*>("_messageLbl");
             label->setFocus();
             QTest::keyClick(label, Qt::Key_Return);
         },
         0, false},
        {"enter on the box", true,
         [](QWidget* w) {
             QWidget* box = w->findChild<QWidget*>("_rememberChk");
             box->setFocus();
             QTest::keyClick(box, Qt::Key_Enter);
         },
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coregui::ConfirmationWindow window;
        window.setHost("web.test", false);
        window.setRemember(c.tick);
        ASSERT_TRUE(showAndWait(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_TRUE(window.isVisible());
        c.act(&window);
        EXPECT_EQ(c.outcome, window.outcome());
        EXPECT_EQ(c.remember, window.remember());
        EXPECT_FALSE(window.isVisible());
    }
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"
