// The remote-folder tree's check boxes: the delegate that keeps the checked
// remote paths of a sync task's selection, draws each row of the tree as a
// check box, an icon and the folder's name, and turns a click on a check box
// into a new list of checked paths. The rules work on paths alone
// (pathComponents, compare, checkState, applyClick) so that they can be used
// and tested without a view.
//
// A folder is checked itself, lies inside a checked folder (checked too),
// contains checked folders (partly checked), or is unrelated.
//
// Thread rule: GUI thread only (it paints and takes the view's events).
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

namespace Core {
class NodeFileModelItem;
}

namespace common {

class CheckboxItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // How a path X stands to a path Y, component by component.
    enum class Relation { Unrelated, Equal, XContainsY, YContainsX };

    // A path's parent path, empty above the account row.
    using ParentOf = std::function<QString(const QString&)>;
    // A path's loaded children, in the tree's order.
    using ChildrenOf = std::function<QStringList(const QString&)>;

    // Only the first kCheckBoxWidth pixels of a row take a click.
    static constexpr int kCheckBoxWidth = 30;
    static constexpr int kRowWidth = 600;
    static constexpr int kRowHeight = 30;

    explicit CheckboxItemDelegate(QObject* parent = nullptr);
    ~CheckboxItemDelegate() override;

    void setCheckedPaths(const QStringList& paths);
    QStringList checkedPaths() const { return m_checked; }

    // The path split at "/" and "\", empty parts dropped: "/a/b/" and "a\b"
    // both give a, b; the root gives none.
    static QStringList pathComponents(const QString& path);
    // Case-sensitive over the shorter list; the root contains every path.
    static Relation compare(const QString& x, const QString& y);
    // Off|ReadOnly when the item cannot be chosen for sync; otherwise
    // Enabled plus On (equal to or inside a checked path) and/or NoChange
    // (contains a checked path), Off when neither.
    static QStyle::State checkState(const QStringList& checked, const QString& path, bool syncSelectable);
    static QStyle::State checkState(const QStringList& checked, const Core::NodeFileModelItem* item);
    // The item takes clicks: it can be chosen for sync, is no account row,
    // and in a shares2 tree lies below the project level.
    static bool isCheckable(const Core::NodeFileModelItem* item);
    // The checked paths after a click on the check box of `clicked`.
    static QStringList applyClick(const QStringList& checked, const QString& clicked, const ParentOf& parentOf,
                                  const ChildrenOf& childrenOf);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // A name cut to its row has its whole text as the row's tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // The name as the row shows it: elided to the room right of the icon.
    static QString shownName(const QStyleOptionViewItem& option, const QModelIndex& index);

signals:
    void checkedPathsChanged();

private:
    enum Pixmap { Folder, SyncOverlay, Workspace, FilesAccount, Shares2Account, Project, Organization, PixmapCount };

    QPixmap rowPixmap(const Core::NodeFileModelItem* item) const;
    QStyle* checkBoxStyle() const;

    QStringList m_checked;
    QPixmap m_pixmaps[PixmapCount];
    // Made on the first paint on a high-density screen.
    mutable std::unique_ptr<QStyle> m_fusion;
};

}  // namespace common
