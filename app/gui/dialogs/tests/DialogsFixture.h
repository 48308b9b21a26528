// The frame of the dialogs' window tests: the application frame in a
// temporary home (CoreAppFixture.h) over the program's one QApplication
// (made by the window tests' main), with a test application that also
// takes the updates window's tray notices.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <ostream>

#include "CoreAppFixture.h"
#include "CoreTestApplication.h"
#include "GuiTest.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

class DialogsTestApp : public Tavela::Testing::CoreTestApplication {
    Q_OBJECT
public:
    DialogsTestApp() : CoreTestApplication(0, nullptr) {}
    QStringList notices;

public slots:
    void showUpdateNotification(QString message) { notices << message; }
};

class DialogsFixture : public AppFrame<DialogsTestApp> {
protected:
    DialogsFixture() : AppFrame("gui_dialogs") {}
    DialogsTestApp* newApp() override { return new DialogsTestApp(); }
    void SetUp() override {
        AppFrame::SetUp();
        // No product file beside the test program.
        app->setReleaseVersion(QStringLiteral("0.0.0"));
    }

    // A child of the window by its form's object name.
    template <class W = QWidget>
    static W* part(QWidget* window, const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
    // Replaces the field's text as a user's typing would (textEdited).
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        field->insert(text);
    }
};
