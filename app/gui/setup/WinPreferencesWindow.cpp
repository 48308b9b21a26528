#include "WinPreferencesWindow.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "GuiShow.h"

namespace Coregui {

WinPreferencesWindow::WinPreferencesWindow(QWidget* parent) : QWidget(parent), m_panes(new QTabWidget(this)) {
    setObjectName(QStringLiteral("WinPreferencesWindow"));
    setWindowTitle(tr("Preferences"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_panes);
    m_panes->addTab(new QWidget(m_panes), tr("General"));
    m_panes->addTab(new QWidget(m_panes), tr("Accounts"));
    m_panes->addTab(new QWidget(m_panes), tr("Transfers"));
}

void WinPreferencesWindow::showWindow() { showAndRaise(this); }

void WinPreferencesWindow::accounts(const QString& accountId) {
    m_selectedAccount = accountId;
    m_panes->setCurrentIndex(ACCOUNTS);
    showWindow();
}

int WinPreferencesWindow::currentPane() const { return m_panes->currentIndex(); }

}  // namespace Coregui
