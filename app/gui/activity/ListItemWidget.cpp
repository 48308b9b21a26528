// The list row base and the SVG image button.
#include "ListItemWidget.h"

#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QSvgRenderer>

#include "ActivityResources.h"

namespace Coregui {

namespace {

// The list takes the rows' selections queued.
void registerItemType() {
    static const int id = qRegisterMetaType<QListWidgetItem*>("QListWidgetItem*");
    (void)id;
}

}  // namespace

ListItemWidget::ListItemWidget(QListWidget* list) : QWidget(list), QListWidgetItem(list, 0), m_list(list) {
    registerItemType();
}

ListItemWidget::ListItemWidget(QWidget* parent) : QWidget(parent), QListWidgetItem(nullptr, 0) { registerItemType(); }

// The item part goes before the widget part, and taking the item out of the
// list changes the list's selection. The row stops hearing the list first:
// otherwise the list's signal would reach it after its own parts are gone.
ListItemWidget::~ListItemWidget() { disconnect(m_selectionChanges); }

void ListItemWidget::select() {
    QListWidget* view = listWidget();
    if (view && isSelected()) return;
    if (view) {
        view->setCurrentItem(this);
        setSelected(true);
    }
    emit selected(this);
}

void ListItemWidget::deselect() {
    if (listWidget()) setSelected(false);
}

void ListItemWidget::updateWidgets(bool /*isSelected*/) {}

void ListItemWidget::attachToList() {
    updateGeometry();
    setSizeHint(size());
    if (!m_list) return;
    m_list->setItemWidget(this, this);
    if (m_selectionChanges) return;
    m_selectionChanges =
        connect(m_list, &QListWidget::itemSelectionChanged, this, &ListItemWidget::onItemSelectionChanged);
}

void ListItemWidget::onItemSelectionChanged() {
    if (!m_list) return;
    const QList<QListWidgetItem*> chosen = m_list->selectedItems();
    if (chosen.isEmpty()) return;
    updateWidgets(chosen.first() == static_cast<QListWidgetItem*>(this));
}

bool ListItemWidget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
        if (watched != static_cast<QObject*>(this) && !(listWidget() && isSelected())) {
            select();
            if (auto* widget = qobject_cast<QWidget*>(watched)) widget->setFocus(Qt::OtherFocusReason);
        }
        break;
    case QEvent::MouseButtonPress: select(); break;
    case QEvent::ContextMenu:
        // The page that owns the list shows the row's menu.
        event->ignore();
        return true;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- MultiButton ----

namespace {

const char* const kStateNames[] = {"normal", "rollover", "disabled"};

QPixmap renderSvg(const QString& file, qreal ratio) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) return QPixmap();
    QSvgRenderer renderer(source.readAll());
    if (!renderer.isValid()) return QPixmap();
    QSize size = renderer.defaultSize();
    // Twice the pixel ratio keeps the image sharp once the style scales it.
    if (ratio > 1.0) size *= int(2 * ratio);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

}  // namespace

MultiButton::MultiButton(QWidget* parent) : Tav::Gui::RollOverButton(parent) { initActivityResources(); }

void MultiButton::setImageName(const QString& name) {
    if (name == m_name) return;
    m_name = name;
    ++m_renders;
    const qreal ratio = devicePixelRatioF();
    for (int state = Normal; state <= Disabled; ++state) {
        const QString file =
            QStringLiteral(":/images/") + name + QLatin1Char('-') + QLatin1String(kStateNames[state]) + ".svg";
        m_pixmaps[state] = QFile::exists(file) ? renderSvg(file, ratio) : QPixmap();
        m_icons[state] = m_pixmaps[state].isNull() ? QIcon() : QIcon(m_pixmaps[state]);
    }
    // A disabled button shows its own image, not a greyed normal one.
    for (int state = Normal; state < Disabled; ++state)
        if (!m_icons[state].isNull() && !m_pixmaps[Disabled].isNull())
            m_icons[state].addPixmap(m_pixmaps[Disabled], QIcon::Disabled);
    if (!m_icons[Normal].isNull()) setIcon(m_icons[Normal]);
}

void MultiButton::rollOver() {
    if (!isEnabled()) return;
    if (!m_icons[RollOver].isNull()) setIcon(m_icons[RollOver]);
    emit rolledOver();
}

void MultiButton::rollOut() {
    if (!isEnabled()) return;
    if (!m_icons[Normal].isNull()) setIcon(m_icons[Normal]);
    emit rolledOut();
}

}  // namespace Coregui

#include "moc_ListItemWidget.cpp"
