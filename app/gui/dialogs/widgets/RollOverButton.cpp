// The image button.
#include "RollOverButton.h"

#include <QFocusEvent>
#include <QPalette>

#include "GuiResources.h"

namespace Tav {
namespace Gui {

namespace {

// Swaps a flat button's icon as the pointer or the focus comes and goes. Both routes end in
// rollOver() and rollOut(), which also send the signals. The mouse and focus handlers replace
// those of the push button without calling them, so its pressed state and own click logic take no
// part.
std::shared_ptr<QIcon> loadIcon(const QString& name, const char* state) {
    return std::make_shared<QIcon>(QStringLiteral(":/images/") + name + QLatin1Char('-') + QLatin1String(state) +
                                   QStringLiteral(".png"));
}

}  // namespace

RollOverButton::RollOverButton(QWidget* parent) : TvQPushButton(parent) {
    // Comes before any icon is loaded, since the image paths lead into these resources.
    initResources();
    setPalette(QPalette(Qt::white));
    setFlat(true);
    setMouseTracking(true);
}

void RollOverButton::setImageName(const QString& name) {
    // A new button's name is empty, so an empty first name also ends here.
    if (name == m_imageName) return;
    m_imageName = name;
    if (name.isEmpty()) {
        m_normal.reset();
        m_rollOver.reset();
        m_disabled.reset();
        setIcon(QIcon());
        return;
    }
    m_normal = loadIcon(name, "normal");
    m_rollOver = loadIcon(name, "rollover");
    m_disabled = loadIcon(name, "disabled");
    setIcon(*m_normal);
    postAccessibleEvent(this, QAccessible::NameChanged);
}

void RollOverButton::setEnabled(bool enabled) { QWidget::setEnabled(enabled); }

void RollOverButton::rollOver() {
    if (!isEnabled()) return;
    // Without images the icon stays, but the signal below is still sent.
    if (m_rollOver) setIcon(*m_rollOver);
    emit rolledOver();
}

void RollOverButton::rollOut() {
    if (!isEnabled()) return;
    if (m_normal) setIcon(*m_normal);
    emit rolledOut();
}

// No pressed look: the images are the whole of the button's face.
void RollOverButton::mousePressEvent(QMouseEvent* /*event*/) {}

void RollOverButton::mouseMoveEvent(QMouseEvent* /*event*/) {}

// A release counts wherever the pointer went after the press.
void RollOverButton::mouseReleaseEvent(QMouseEvent* /*event*/) { emit clicked(false); }

void RollOverButton::focusInEvent(QFocusEvent* event) {
    if (event->type() != QEvent::FocusIn) return;
    // The base handler is not called, so the notice is posted here, ahead of the roll-over and its
    // signal.
    postFocusNotice(this);
    rollOver();
}

void RollOverButton::focusOutEvent(QFocusEvent* /*event*/) { rollOut(); }

void RollOverButton::enterEvent(QEvent* /*event*/) { rollOver(); }

void RollOverButton::leaveEvent(QEvent* /*event*/) { rollOut(); }

}  // namespace Gui
}  // namespace Tav

#include "moc_RollOverButton.cpp"
