// The window tests' helpers: screenshots, the box answerer, the
// accessibility and URL recorders.
#include "GuiTest.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#ifndef TV_GUI_ARTIFACTS
#error "TV_GUI_ARTIFACTS names the folder the screenshots go to"
#endif

namespace Tavela {
namespace Testing {

namespace {

// These helpers let a test drive real widgets without a person or a window manager. Some push Qt's
// event handling forward until a window or view has settled; the others hook into Qt (a timer, the
// accessibility update handler, URL handlers) and keep what passes by for the test to read. The
// accessibility hook is a plain function, so its events, observer and previous handler are state
// of this file, shared by whichever recorder lives.
bool singleColour(const QImage& image) {
    // A grab that gave no image counts as blank, and there is no pixel (0, 0) to read.
    if (image.isNull()) return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

}  // namespace

QString keepScreenshot(QWidget* widget, const QString& path) {
    if (!widget) {
        ADD_FAILURE() << "no widget for the screenshot " << path.toStdString();
        return QString();
    }
    const QString file = QStringLiteral(TV_GUI_ARTIFACTS "/") + path + QStringLiteral(".png");
    // The path may name folders of its own: "list/empty" needs the folder "list" first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QImage image = widget->grab().toImage();
    // This failure does not end the function, so a blank image is still written and can be looked
    // at.
    EXPECT_FALSE(singleColour(image)) << "the screenshot " << path.toStdString() << " is one colour";
    EXPECT_TRUE(image.save(file, "PNG")) << "cannot write " << file.toStdString();
    return file;
}

bool showAndWait(QWidget* window) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return false;
    QApplication::setActiveWindow(window);
    window->activateWindow();
    // False as well when the window was exposed but never became active.
    return QTest::qWaitForWindowActive(window);
}

// A scroll bar shown or hidden by a layout changes the viewport, which
// asks for one more; a view that still changes after this many rounds is
// not settling.
constexpr int kLayoutRounds = 4;

void layOut(QAbstractItemView* view) {
    for (int round = 0; round < kLayoutRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        const QSize before = view->viewport()->size();
        view->doItemsLayout();
        QCoreApplication::sendPostedEvents();
        // An unchanged size means the layout was made for the final viewport. If a scroll bar
        // takes 15 of 200 pixels, round one sees 200 become 185 and goes on; round two sees 185
        // twice and returns.
        if (view->viewport()->size() == before) return;
    }
    ADD_FAILURE() << "the view's viewport still changes after " << kLayoutRounds << " layouts";
}

// ---- BoxAnswerer ----

BoxAnswerer::BoxAnswerer(QMessageBox::ButtonRole role) : m_role(role) {
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    // A box's exec() blocks its caller but runs an event loop, and there this timer still fires.
    // It keeps running after an answer, so later boxes are answered too.
    m_timer.start(5);
}

BoxAnswerer::~BoxAnswerer() = default;

void BoxAnswerer::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) != m_role) continue;
        // Title and text are taken before the click, which may close the box and let its owner
        // delete it. A box without a button of the role stays open and is looked at again on the
        // next tick.
        m_titles << box->windowTitle();
        m_texts << box->text();
        button->click();
        return;
    }
}

// ---- AccessibleEventRecorder ----

namespace {

QList<AccessibleEvent>& recorded() {
    static QList<AccessibleEvent> events;
    return events;
}

QAccessible::UpdateHandler previousHandler = nullptr;

std::function<void(const AccessibleEvent&)>& observer() {
    static std::function<void(const AccessibleEvent&)> current;
    return current;
}

void recordEvent(QAccessibleEvent* event) {
    QObject* object = event->object();
    // The name is copied because the QPointer turns null when the object dies.
    const AccessibleEvent recordedEvent{event->type(), object, object ? object->objectName() : QString(),
                                        event->child()};
    // Stored before the observer runs, so the observer finds the event in events() already.
    recorded().append(recordedEvent);
    if (observer()) observer()(recordedEvent);
}

QPlatformAccessibility* platformAccessibility() {
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? integration->accessibility() : nullptr;
}

}  // namespace

AccessibleEventRecorder::AccessibleEventRecorder() {
    recorded().clear();
    if (QPlatformAccessibility* platform = platformAccessibility()) platform->setActive(true);
    previousHandler = QAccessible::installUpdateHandler(recordEvent);
}

AccessibleEventRecorder::~AccessibleEventRecorder() {
    // The observer may refer to locals of the test, so it goes first, before the steps below can
    // post anything.
    observer() = nullptr;
    QAccessible::installUpdateHandler(previousHandler);
    if (QPlatformAccessibility* platform = platformAccessibility()) platform->setActive(false);
    recorded().clear();
}

// A reference to the live list: it grows with each new event, so copy it before looping over code
// that posts some.
const QList<AccessibleEvent>& AccessibleEventRecorder::events() const { return recorded(); }

// Events of an object deleted since no longer match its address; the overload by kind alone still
// counts them.
int AccessibleEventRecorder::count(QAccessible::Event kind, const QObject* object) const {
    int n = 0;
    for (const AccessibleEvent& e : recorded())
        if (e.kind == kind && e.object == object) ++n;
    return n;
}

int AccessibleEventRecorder::count(QAccessible::Event kind) const {
    int n = 0;
    for (const AccessibleEvent& e : recorded())
        if (e.kind == kind) ++n;
    return n;
}

void AccessibleEventRecorder::clear() { recorded().clear(); }

void AccessibleEventRecorder::setObserver(std::function<void(const AccessibleEvent&)> watch) {
    observer() = std::move(watch);
}

bool AccessibleEventRecorder::available() { return platformAccessibility() != nullptr; }

// ---- UrlRecorder ----

UrlRecorder::UrlRecorder(const QStringList& schemes) : m_schemes(schemes) {
    // Qt calls the slot by this name, so renaming open() means changing the string too.
    for (const QString& scheme : m_schemes) QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder() {
    for (const QString& scheme : m_schemes) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace Testing
}  // namespace Tavela

#include "moc_GuiTest.cpp"
