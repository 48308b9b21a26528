// The focus-aware standard widgets.
#include "TvQWidgets.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QTabBar>

namespace Tav {
namespace Gui {

// Tells screen readers of a focus once more than Qt does. The simple widgets post the notice from
// their focus handler and then pass the event to their Qt base; the tab widget listens to the
// application instead, to speak for its tab bar.
void postAccessibleEvent(QObject* object, QAccessible::Event kind) {
    QAccessibleEvent event(object, kind);
    // -1 means the object itself, not one of its children.
    event.setChild(-1);
    QAccessible::updateAccessibility(&event);
}

void postFocusNotice(QObject* object) { postAccessibleEvent(object, QAccessible::Focus); }

namespace {

// Screen readers hear of the focus before the widget reacts to it.
void announceFocusIn(QObject* widget, const QFocusEvent* event) {
    if (event->type() == QEvent::FocusIn) postFocusNotice(widget);
}

}  // namespace

void TvQLabel::focusInEvent(QFocusEvent* event) {
    announceFocusIn(this, event);
    QLabel::focusInEvent(event);
}

void TvQPushButton::focusInEvent(QFocusEvent* event) {
    announceFocusIn(this, event);
    QPushButton::focusInEvent(event);
}

void TvQCheckBox::focusInEvent(QFocusEvent* event) {
    announceFocusIn(this, event);
    QAbstractButton::focusInEvent(event);
}

void TvQRadioButton::focusInEvent(QFocusEvent* event) {
    announceFocusIn(this, event);
    QAbstractButton::focusInEvent(event);
}

void TvQLineEdit::focusInEvent(QFocusEvent* event) {
    // Posted first, because the base handler selects the text on a Tab focus.
    announceFocusIn(this, event);
    QLineEdit::focusInEvent(event);
}

void TvQComboBox::focusInEvent(QFocusEvent* event) {
    announceFocusIn(this, event);
    QComboBox::focusInEvent(event);
}

TvQTabWidget::TvQTabWidget(QWidget* parent) : QTabWidget(parent) {
    // The tab bar is Qt's own object, so its focus handler cannot be overridden here. Needs a
    // living QApplication.
    connect(qApp, &QApplication::focusChanged, this, &TvQTabWidget::onFocusChanged);
}

void TvQTabWidget::onFocusChanged(QWidget* /*old*/, QWidget* now) {
    // now is null when no widget has the focus; a page taking it is passed over.
    if (now && now == tabBar()) postFocusNotice(tabBar());
}

}  // namespace Gui
}  // namespace Tav

#include "moc_TvQWidgets.cpp"
