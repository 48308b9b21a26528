#include "ActivityWindow.h"

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "GuiShow.h"

namespace Coregui {

ActivityWindow::ActivityWindow(QWidget* parent)
    : QWidget(parent), m_pages(new QTabWidget(this)), m_menuButton(new QPushButton(tr("Application menu"), this)) {
    setObjectName(QStringLiteral("ActivityWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_menuButton);
    layout->addWidget(m_pages);
    m_pages->addTab(new QWidget(m_pages), tr("Transfers"));
    m_pages->addTab(new QWidget(m_pages), tr("Sync"));
    m_pages->addTab(new QWidget(m_pages), tr("Inbox"));
}

void ActivityWindow::showWindow() {
    showAndRaise(this);
    // A window shown again after being hidden may keep stale contents until
    // its size changes.
    const QSize size = this->size();
    resize(size.width() + 1, size.height());
    resize(size);
}

void ActivityWindow::selectPage(int page) {
    if (m_pages->count() < 2 || page < 0 || page >= m_pages->count()) return;
    m_pages->setCurrentIndex(page);
}

int ActivityWindow::currentPage() const { return m_pages->currentIndex(); }

int ActivityWindow::pageCount() const { return m_pages->count(); }

void ActivityWindow::setApplicationMenu(QMenu* menu) { m_menuButton->setMenu(menu); }

QMenu* ActivityWindow::applicationMenu() const { return m_menuButton->menu(); }

}  // namespace Coregui
