// What the window tests share: each test program runs on its own X server
// (started by the GoogleTest main of this library, see GuiTestMain.cpp),
// and these helpers stand beside the real widgets:
// - keepScreenshot: the widget's grab written under the build tree's
//   artifacts/gui/<area>/<name>.png, refused when the image is one colour;
// - BoxAnswerer: answers message boxes the code opens on its own, records
//   their title and text and presses a button of a role;
// - AccessibleEventRecorder: every accessibility event the widgets post,
//   with its kind and object, while the recorder lives;
// - UrlRecorder: the URLs the code hands to the desktop, kept instead of
//   opened;
// - showAndWait: a window shown, exposed and made the active one (there is
//   no window manager to do it);
// - layOut: a view's pending layout done before its geometry is read.
//
// Thread rule: main thread, like the widgets.
#pragma once

#include <gtest/gtest.h>

#include <QAccessible>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class QAbstractItemView;
class QWidget;

namespace Tavela {
namespace Testing {

// Writes widget->grab() to artifacts/gui/<path>.png in the build tree and
// fails the test when nothing could be written or the image has a single
// colour (a window that never painted). Returns the file's path.
QString keepScreenshot(QWidget* widget, const QString& path);

// Shows the window, waits until it is exposed and makes it the active
// window; false when it never became exposed.
bool showAndWait(QWidget* window);

// Lays out what the view has pending, as the event loop's next turns would,
// so that geometry read afterwards is the layout's and not the moment's
// before it: a change of rows only schedules the layout, and a scroll bar
// that comes or goes with it resizes the viewport through a posted call,
// which lays the view out again. Its items, index widgets and header
// sections then sit where the layout puts them.
void layOut(QAbstractItemView* view);

// Answers the next application-modal box (QApplication::activeModalWidget)
// that opens while it waits: records its title and text and presses the
// first button of the role. Arm it before the call that opens the box.
class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    explicit BoxAnswerer(QMessageBox::ButtonRole role = QMessageBox::AcceptRole);
    ~BoxAnswerer() override;

    // How many boxes were answered, and what they said.
    int answered() const { return m_titles.size(); }
    QStringList titles() const { return m_titles; }
    QStringList texts() const { return m_texts; }

private slots:
    void poll();

private:
    QMessageBox::ButtonRole m_role;
    QStringList m_titles;
    QStringList m_texts;
    QTimer m_timer;
};

// One posted accessibility event.
struct AccessibleEvent {
    QAccessible::Event kind;
    QPointer<QObject> object;
    QString objectName;
    int child;
};

// Records every event handed to QAccessible::updateAccessibility while it
// lives (one recorder at a time). The platform's accessibility is switched
// on for that time, since Qt drops the events while it is off.
class AccessibleEventRecorder {
public:
    AccessibleEventRecorder();
    ~AccessibleEventRecorder();
    AccessibleEventRecorder(const AccessibleEventRecorder&) = delete;
    AccessibleEventRecorder& operator=(const AccessibleEventRecorder&) = delete;

    const QList<AccessibleEvent>& events() const;
    // Events of the kind whose object is `object`.
    int count(QAccessible::Event kind, const QObject* object) const;
    // Events of the kind for any object.
    int count(QAccessible::Event kind) const;
    void clear();
    // Called with each event as it is posted (while the poster is still in
    // the middle of its work); empty removes it.
    void setObserver(std::function<void(const AccessibleEvent&)> observer);
    // Whether the platform took the switch: when false, no event arrives.
    static bool available();
};

// Keeps the URLs handed to QDesktopServices::openUrl for the schemes given,
// so nothing outside the test opens; the handlers go with the recorder.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QStringList& schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                                       QStringLiteral("file"), QStringLiteral("mailto")});
    ~UrlRecorder() override;
    QList<QUrl> urls() const { return m_urls; }

public slots:
    void open(const QUrl& url) { m_urls << url; }

private:
    QStringList m_schemes;
    QList<QUrl> m_urls;
};

}  // namespace Testing
}  // namespace Tavela
