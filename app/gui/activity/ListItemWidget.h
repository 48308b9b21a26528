// Coregui::ListItemWidget: the base of every row of the activity window's
// lists, a widget that is at the same time its own list item. A click or
// the keyboard focus anywhere in the row selects it, the row hears when its
// list's selection changes, and context-menu requests of its children go on
// to the page that owns the list.
//
// Coregui::MultiButton: the rows' image button, a roll-over button whose
// three images (normal, rollover, disabled) are rendered from the SVG files
// ":/images/<name>-<state>.svg", sharp for the screen's pixel ratio.
//
// Thread rule: GUI thread only.
#pragma once

#include <QIcon>
#include <QListWidgetItem>
#include <QPixmap>
#include <QWidget>

#include "widgets/RollOverButton.h"

class QListWidget;

namespace Coregui {

class ListItemWidget : public QWidget, public QListWidgetItem {
    Q_OBJECT
public:
    // A row of the list: the list is its parent and the item is appended to
    // it at once.
    explicit ListItemWidget(QListWidget* list);
    // A row shown outside a list.
    explicit ListItemWidget(QWidget* parent = nullptr);
    ~ListItemWidget() override;

    // Selects the row in its list and announces it, unless it is selected.
    virtual void select();
    virtual void deselect();
    // Told on every selection change of the list whether this row is the
    // selected one.
    virtual void updateWidgets(bool isSelected);
    // Puts the widget into its list item; the subclass calls it at the end
    // of its own set-up.
    virtual void attachToList();

    QListWidget* ownerList() const { return m_list; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void selected(QListWidgetItem* item);

protected slots:
    void onItemSelectionChanged();

private:
    QListWidget* m_list = nullptr;
    // The list's selection signal to this row; cut when the row goes.
    QMetaObject::Connection m_selectionChanges;
};

class MultiButton : public Tav::Gui::RollOverButton {
    Q_OBJECT
public:
    enum State { Normal = 0, RollOver = 1, Disabled = 2 };

    explicit MultiButton(QWidget* parent = nullptr);

    // Renders the SVG images of the name; the same name again does nothing.
    // A state without its SVG file has no image; without a normal image the
    // button's icon stays as it was. Screen readers are not told.
    void setImageName(const QString& name) override;
    void rollOver() override;
    void rollOut() override;

    // The name last set (the base class keeps its own for PNG images).
    QString imageName() const { return m_name; }
    // The rendered image of a state (null when the state has none).
    QPixmap statePixmap(State state) const { return m_pixmaps[state]; }
    // How many times images were rendered (once per new name).
    int renderCount() const { return m_renders; }

private:
    QString m_name;
    QPixmap m_pixmaps[3];
    QIcon m_icons[3];
    int m_renders = 0;
};

}  // namespace Coregui
