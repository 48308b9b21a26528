/*
 * Ties the process's QApplication to the single-instance channel: the channel is made with the
 * application as its parent, and each message it receives is emitted again as the application's
 * own signal. That signal can in turn bring a chosen window forward.
 */
#include "SingleApplication.h"

#include <QWidget>

#include "SingleInstanceChannel.h"

namespace Coregui {

SingleApplication::SingleApplication(const QString& id, int& argc, char** argv, const QString& dataRoot)
    : QApplication(argc, argv), m_channel(new SingleInstanceChannel(id, dataRoot, this)) {
    connect(m_channel, &SingleInstanceChannel::messageReceived, this, &SingleApplication::messageReceived);
}

SingleApplication::~SingleApplication() = default;

QString SingleApplication::id() const { return m_channel->id(); }

bool SingleApplication::isRunning() {
    if (m_channel->isRunning()) return true;
    m_channel->listen();
    return false;
}

bool SingleApplication::sendMessage(const QString& message, int timeoutMs) {
    return m_channel->sendMessage(message, timeoutMs);
}

void SingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
    m_activationWindow = window;
    // The unique connection lets repeated calls add no second link, so one message activates once.
    if (activateOnMessage)
        connect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
}

void SingleApplication::activateWindow() {
    // The QPointer turns null when the window is deleted elsewhere.
    if (!m_activationWindow) return;
    // Clears only the minimised bit, so a maximised window stays maximised.
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}

}  // namespace Coregui

#include "moc_SingleApplication.cpp"
