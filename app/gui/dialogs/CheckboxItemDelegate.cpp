// The remote-folder tree's check boxes: the path rules and their drawing.
#include "CheckboxItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileIconProvider>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>
#include <QScreen>
#include <QStringView>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolTip>

#include "model/CoreServices.h"
#include "model/NodeFileSystemModel.h"

namespace common {

namespace {

// Offsets in pixels from the row's left and top edges. The icon is centred vertically in a 30
// pixel row, (30 - 16) / 2 = 7, and ends at 20 + 16 = 36, which leaves a gap of 6 before the label
// at 42.
constexpr int kIconSize = 16;
constexpr int kIconLeft = 20;
constexpr int kIconTop = 7;
constexpr int kLabelLeft = 42;

// Indexed by the Pixmap enum, so the order here must match the order there.
const char* const kPixmapFiles[] = {
    nullptr,  // the system folder icon
    ":/images/sync_overlay.png",
    ":/images/sync/tavela_icn_workspace.png",
    ":/images/sync/tavela_icn_files_logo.png",
    ":/images/sync/tavela_icn_shares-2_logo.png",
    ":/images/sync/tavela_icn_projects.png",
    ":/images/sync/tavela_icn_organization.png",
};

QPixmap smallPixmap(const QIcon& icon) { return icon.pixmap(kIconSize, kIconSize, QIcon::Normal, QIcon::Off); }

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// The path's next component from *pos (separators skipped), empty at the
// end; *pos moves past it.
QStringView nextComponent(const QString& path, int* pos) {
    // For "/a//b" starting at 0, the first call gives "a" and leaves *pos at 2, the second skips
    // both separators and gives "b", and further calls give an empty view.
    int i = *pos;
    while (i < path.size() && isSeparator(path.at(i))) ++i;
    int j = i;
    while (j < path.size() && !isSeparator(path.at(j))) ++j;
    *pos = j;
    // The view points into the caller's string, which must outlive it.
    return QStringView(path).mid(i, j - i);
}

// The stop rule of the upward walk: the folder whose children were just
// added is the checked folder the click lies in.
bool samePath(const QString& a, const QString& b) {
    return CheckboxItemDelegate::compare(a, b) == CheckboxItemDelegate::Relation::Equal;
}

}  // namespace

CheckboxItemDelegate::CheckboxItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    m_pixmaps[Folder] = smallPixmap(QFileIconProvider().icon(QFileIconProvider::Folder));
    // Starts after Folder, whose entry in the file table is null. Loading the pixmaps once here
    // keeps file access out of paint.
    for (int i = SyncOverlay; i < PixmapCount; ++i)
        m_pixmaps[i] = smallPixmap(QIcon(QString::fromLatin1(kPixmapFiles[i])));
}

CheckboxItemDelegate::~CheckboxItemDelegate() = default;

void CheckboxItemDelegate::setCheckedPaths(const QStringList& paths) {
    m_checked = paths;
    // Sent after the list is stored, so a slot that calls checkedPaths sees the new one. It is
    // also sent when the new list equals the old.
    emit checkedPathsChanged();
}

QStringList CheckboxItemDelegate::pathComponents(const QString& path) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

CheckboxItemDelegate::Relation CheckboxItemDelegate::compare(const QString& x, const QString& y) {
    // Walked in place: every row's paint compares its path with every
    // checked path, so nothing is split into lists here.
    int px = 0, py = 0;
    // "/a" against "/a/b" matches "a", then finds x used up first: XContainsY. "/a" against "/ab"
    // is Unrelated, because whole components are compared; a plain prefix test would call it a
    // parent. The test for both being empty must come first, or equal paths would be reported as
    // containing one another.
    for (;;) {
        const QStringView a = nextComponent(x, &px);
        const QStringView b = nextComponent(y, &py);
        if (a.isEmpty() && b.isEmpty()) return Relation::Equal;
        if (a.isEmpty()) return Relation::XContainsY;
        if (b.isEmpty()) return Relation::YContainsX;
        if (a != b) return Relation::Unrelated;
    }
}

QStyle::State CheckboxItemDelegate::checkState(const QStringList& checked, const QString& path, bool syncSelectable) {
    // Without State_Enabled, paint draws no box for the row and uses the disabled colours for its
    // label.
    if (!syncSelectable) return QStyle::State_Off | QStyle::State_ReadOnly;
    QStyle::State state = QStyle::State_Enabled;
    bool marked = false;
    // With "/a/b" checked, "/a/b/c" gets On, "/a" gets NoChange and "/x" gets Off. The loop does
    // not stop at the first match, because a list holding both an ancestor and a descendant of the
    // path sets both flags.
    for (const QString& y : checked) {
        const Relation r = compare(path, y);
        if (r == Relation::Equal || r == Relation::YContainsX) {
            state |= QStyle::State_On;
            marked = true;
        } else if (r == Relation::XContainsY) {
            state |= QStyle::State_NoChange;
            marked = true;
        }
    }
    if (!marked) state |= QStyle::State_Off;
    return state;
}

QStyle::State CheckboxItemDelegate::checkState(const QStringList& checked, const Core::NodeFileModelItem* item) {
    return checkState(checked, item->path(), item->isSyncSelectable());
}

// Narrower than being selectable for sync: an account row can still have a checked state, which
// paint shows through the overlay, but it cannot be toggled.
bool CheckboxItemDelegate::isCheckable(const Core::NodeFileModelItem* item) {
    return item->isSyncSelectable() && !item->isAccount() && !item->isSharesUpperLevel();
}

QStringList CheckboxItemDelegate::applyClick(const QStringList& checked, const QString& clicked,
                                             const ParentOf& parentOf, const ChildrenOf& childrenOf) {
    const bool trace = Core::isTraceLogging();
    QStringList result;
    // Stays true only while the checked paths seen are unrelated to the clicked one. One related
    // path makes the click an uncheck: with "/a/b" and "/x" checked, clicking "/a" leaves just
    // "/x" and does not add "/a".
    bool addClicked = true;
    for (const QString& y : checked) {
        switch (compare(clicked, y)) {
        case Relation::Unrelated:
            if (trace) Core::logTrace(QStringLiteral("Keeping path: %1").arg(y));
            result.append(y);
            // Continues the outer loop and so skips the addClicked reset below the switch, which
            // the other cases reach through break.
            continue;
        case Relation::Equal:
            if (trace) Core::logTrace(QStringLiteral("Removing clicked path: %1").arg(y));
            break;
        case Relation::XContainsY:
            if (trace) Core::logTrace(QStringLiteral("Removing descendant path: %1").arg(y));
            break;
        case Relation::YContainsX: {
            if (trace) Core::logTrace(QStringLiteral("Removing ancestor path: %1").arg(y));
            // Unchecking a folder inside a checked one keeps everything
            // else under that one: the siblings on the way up.
            for (QString a = parentOf(clicked); !a.isEmpty(); a = parentOf(a)) {
                if (trace) Core::logTrace(QStringLiteral("Processing children of: %1").arg(a));
                // With "/a" checked, holding b, c and d, and "/a/b" holding x and y, a click on
                // "/a/b/x" first adds "/a/b/y", then "/a/c" and "/a/d". The checked "/a" itself is
                // not copied to the result.
                for (const QString& c : childrenOf(a)) {
                    const Relation toClicked = compare(c, clicked);
                    // Leaves out the clicked folder itself and, on higher levels, the ancestor it
                    // lies in. Adding that ancestor would check the clicked folder again; its
                    // other children were already added one round earlier.
                    if (toClicked == Relation::Equal || toClicked == Relation::XContainsY) continue;
                    if (trace) Core::logTrace(QStringLiteral("Adding path: %1").arg(c));
                    result.append(c);
                }
                // Going on above the checked folder would add siblings that were never checked.
                if (samePath(a, y)) break;
            }
            break;
        }
        }
        addClicked = false;
    }
    if (addClicked) {
        if (trace) Core::logTrace(QStringLiteral("Adding clicked path: %1").arg(clicked));
        result.append(clicked);
    }
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("Selected paths: %1").arg(result.join(", ")));
    return result;
}

QPixmap CheckboxItemDelegate::rowPixmap(const Core::NodeFileModelItem* item) const {
    // The account test comes first in both branches. Rows that match none of the tests fall
    // through to the system folder icon.
    if (item->isCloud()) {
        if (item->isAccount()) return m_pixmaps[FilesAccount];
        if (item->isWorkspace()) return m_pixmaps[Workspace];
    } else if (item->isShares2()) {
        if (item->isAccount()) return m_pixmaps[Shares2Account];
        if (item->isProjectLevel()) return m_pixmaps[Project];
        if (item->isOrganizationLevel()) return m_pixmaps[Organization];
    }
    return m_pixmaps[Folder];
}

QStyle* CheckboxItemDelegate::checkBoxStyle() const {
    // The application's style draws blurred check boxes when scaled up.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->devicePixelRatio() <= 1.0) return QApplication::style();
    // Created once and kept, as this runs while painting. If the style cannot be created, the
    // application's own is used.
    if (!m_fusion) m_fusion.reset(QStyleFactory::create(QStringLiteral("fusion")));
    return m_fusion ? m_fusion.get() : QApplication::style();
}

void CheckboxItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (!index.isValid()) return;
    // Relies on the view's indexes carrying item pointers. Indexes from a proxy model carry
    // something else, so one placed between model and view would break this cast and the one in
    // editorEvent.
    const auto* item = static_cast<const Core::NodeFileModelItem*>(index.internalPointer());
    if (!item) return;
    const QStyle::State state = checkState(m_checked, item);

    QStyleOptionButton label;
    label.rect = option.rect;
    label.palette = option.palette;
    label.direction = QApplication::layoutDirection();
    label.state = state;
    // Copied so that the two can differ: the box may lose its state below, while the label keeps
    // the row's real one. The copy also keeps the full row rectangle when the label's is narrowed
    // later.
    QStyleOptionButton box = label;
    if (!isCheckable(item)) box.state = QStyle::State_Off | QStyle::State_ReadOnly;
    for (QStyleOptionButton* o : {&label, &box})
        if (!(o->state & QStyle::State_Enabled)) o->palette.setCurrentColorGroup(QPalette::Disabled);

    // Rows that cannot be toggled get no box at all rather than a greyed one.
    if (box.state & QStyle::State_Enabled) checkBoxStyle()->drawControl(QStyle::CE_CheckBox, &box, painter);

    const QRect iconRect(option.rect.left() + kIconLeft, option.rect.top() + kIconTop, kIconSize, kIconSize);
    painter->drawPixmap(iconRect, rowPixmap(item));
    // These rows have no box that could show a partial check, so the overlay on their icon tells
    // the user that something below them is checked.
    const bool upper = item->isAccount() || (item->isShares2() && item->isSharesUpperLevel());
    if (upper && (state & QStyle::State_NoChange) && (state & QStyle::State_Enabled))
        painter->drawPixmap(iconRect, m_pixmaps[SyncOverlay]);

    label.rect.setLeft(option.rect.left() + kLabelLeft);
    label.text = shownName(option, index);
    // The label reads "&" as a mnemonic mark.
    label.text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QApplication::style()->drawControl(QStyle::CE_CheckBoxLabel, &label, painter);
    // The tree selects nothing: without this mark a keyboard user could not
    // see which row Space would toggle.
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        // drawRect with a one pixel pen reaches one pixel past the rectangle's right and bottom
        // edges; the -1 values keep the frame inside the row.
        painter->drawRect(label.rect.adjusted(-2, 0, -1, -1));
        painter->restore();
    }
}

QString CheckboxItemDelegate::shownName(const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Used by both paint and helpEvent, so a tool tip appears exactly when the painted name is
    // cut. A row from 0 to 599 leaves 599 - 42 = 557 pixels.
    const int room = option.rect.right() - (option.rect.left() + kLabelLeft);
    return option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), option.textElideMode, room);
}

bool CheckboxItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString name = index.data(Qt::DisplayRole).toString();
    // The name fits, so there is nothing to add. Hiding the tip removes one still showing from
    // another row.
    if (shownName(option, index) == name) {
        QToolTip::hideText();
        return true;
    }
    // As rich text, so that a name that looks like markup shows as it is.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(name), view, option.rect);
    return true;
}

QSize CheckboxItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(kRowWidth, kRowHeight);
}

bool CheckboxItemDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    // A click on the box, or Space on the current row for a user without a
    // mouse, toggles the row.
    const bool key = event->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space ||
                                                           static_cast<QKeyEvent*>(event)->key() == Qt::Key_Select);
    if (event->type() != QEvent::MouseButtonRelease && !key) return false;
    if (!index.isValid() || !index.internalPointer()) {
        if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("Invalid index"));
        return false;
    }
    const auto* item = static_cast<const Core::NodeFileModelItem*>(index.internalPointer());
    QRect box = option.rect;
    box.setWidth(kCheckBoxWidth);
    // The key test must come first: for a key press the event is no QMouseEvent, and the short
    // circuit keeps it from being cast to one. The box area is 30 pixels wide and so includes the
    // first 10 pixels of the icon.
    if ((!key && !box.contains(static_cast<QMouseEvent*>(event)->pos())) || !isCheckable(item)) return false;
    const QString x = item->path();
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("User clicked path: %1").arg(x));

    // The walk asks only for the clicked item's ancestors; the account row's
    // parent (the model's invisible root) ends it.
    QList<const Core::NodeFileModelItem*> chain;
    for (const Core::NodeFileModelItem* p = item; p; p = p->parent()) chain.append(p);
    // Plain string equality is enough, because the paths passed in come from these same items.
    const auto find = [&chain](const QString& path) -> const Core::NodeFileModelItem* {
        for (const Core::NodeFileModelItem* p : chain)
            if (p->path() == path) return p;
        return nullptr;
    };
    // Both callbacks hold find by reference, which works because applyClick calls them before it
    // returns and does not keep them.
    const ParentOf parentOf = [&find](const QString& path) {
        const Core::NodeFileModelItem* p = find(path);
        // Empty for an account row and for an item directly below the invisible root, so the
        // root's own path never enters the walk.
        if (!p || p->isAccount() || !p->parent() || !p->parent()->parent()) return QString();
        return p->parent()->path();
    };
    const ChildrenOf childrenOf = [&find](const QString& path) {
        QStringList children;
        if (const Core::NodeFileModelItem* p = find(path))
            for (int i = 0; i < p->childCount(); ++i) children.append(p->child(i)->path());
        return children;
    };
    setCheckedPaths(applyClick(m_checked, x, parentOf, childrenOf));
    return true;
}

}  // namespace common

#include "moc_CheckboxItemDelegate.cpp"
