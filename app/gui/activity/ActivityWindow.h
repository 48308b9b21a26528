// Coregui::ActivityWindow: the window of the program's activity, one page
// each for the transfers, the syncs and the package inboxes, with the tray's
// menu as its "Application menu". This is its least form: the pages are
// empty and the lists arrive with the activity views.
//
// Thread rule: main thread only.
#pragma once

#include <QWidget>

class QMenu;
class QPushButton;
class QTabWidget;

namespace Coregui {

class ActivityWindow : public QWidget {
    Q_OBJECT
public:
    enum PAGE { TRANSFERS = 0, SYNCS = 1, INBOXES = 2 };

    explicit ActivityWindow(QWidget* parent = nullptr);

    // Shows the window (normal when minimised), activates and raises it, and
    // nudges its size by one pixel and back so that it repaints.
    void showWindow();
    // Selects a page; nothing when the window has fewer than two pages or
    // the page does not exist.
    void selectPage(int page);
    int currentPage() const;
    int pageCount() const;
    // The menu that the "Application menu" button opens (not owned).
    void setApplicationMenu(QMenu* menu);
    QMenu* applicationMenu() const;

private:
    QTabWidget* m_pages;
    QPushButton* m_menuButton;
};

}  // namespace Coregui
