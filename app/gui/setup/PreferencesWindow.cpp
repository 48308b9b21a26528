#include "PreferencesWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QKeySequence>

#include "GuiShow.h"
#include "Registry.h"
#include "Settings.h"
#include "model/CoreServices.h"

namespace Coregui {

PreferencesWidget::PreferencesWidget(QWidget* parent) : QWidget(parent) {
    connect(this, &PreferencesWidget::changed, this, &PreferencesWidget::onChanged);
}

void PreferencesWidget::apply() {
    if (save()) m_changed = false;
}

void PreferencesWidget::discardChanges() {
    m_changed = false;
    loadSettings();
}

void PreferencesWidget::onChanged() { m_changed = true; }

PreferencesWindow::PreferencesWindow(QWidget* parent)
    : IPreferencesWindow(parent),
      m_next(new QAction(tr("Next Panel"), this)),
      m_previous(new QAction(tr("Prev panel"), this)) {
    addAction(m_next);
    addAction(m_previous);
    connect(m_next, &QAction::triggered, this, &PreferencesWindow::nextPage);
    connect(m_previous, &QAction::triggered, this, &PreferencesWindow::prevPage);
    addCloseKey(this);
}

void PreferencesWindow::showWindow() { showAndRaise(this); }

void PreferencesWindow::revert() {
    for (int i = 0; i < paneCount(); ++i)
        if (PreferencesWidget* pane = paneAt(i)) pane->discardChanges();
}

void PreferencesWindow::nextPage() {
    const int next = currentPaneIndex() + 1;
    setCurrentPaneIndex(next >= paneCount() ? 0 : next);
}

void PreferencesWindow::prevPage() {
    const int previous = currentPaneIndex() - 1;
    setCurrentPaneIndex(previous < 0 ? paneCount() - 1 : previous);
}

void PreferencesWindow::retranslatePanes() {
    for (int i = 0; i < paneCount(); ++i)
        if (PreferencesWidget* pane = paneAt(i)) pane->retranslate();
}

void PreferencesWindow::setupPane(QWidget* widget) {
    auto* pane = qobject_cast<PreferencesWidget*>(widget);
    if (!pane) {
        Core::logError(QStringLiteral("PreferencesWindow::setupPane() - pane is NULL"));
        return;
    }
    connect(pane, &PreferencesWidget::changed, this, &PreferencesWindow::onPageChanged);
    connect(pane, &PreferencesWidget::requestRevert, this, &PreferencesWindow::revert);
    connect(Core::getSettings().data(), &Core::Settings::settingsStored, pane, [this, pane] {
        if (!m_savingPanes) pane->loadSettings();
    });
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    // The window is kept for the next opening: closing only hides it.
    revert();
    hideInsteadOfClosing(this, event);
}

void PreferencesWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslatePanes();
    IPreferencesWindow::changeEvent(event);
}

}  // namespace Coregui

#include "moc_PreferencesWindow.cpp"
