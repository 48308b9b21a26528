// Coregui::SingleApplication: the process's QApplication, one per user: it
// owns the single-instance channel and forwards its operations, and it can
// bring one window of the program forward when another start sends a
// message.
//
// The channel starts listening at the first isRunning() that finds no other
// instance, so the program's entry decides before anything is served.
//
// Thread rule: main thread only.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Coregui {

class SingleInstanceChannel;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    static constexpr int kDefaultSendTimeoutMs = 5000;

    // argc must outlive the object (QApplication keeps a reference to it).
    SingleApplication(const QString& id, int& argc, char** argv, const QString& dataRoot = QString());
    ~SingleApplication() override;

    QString id() const;
    // Whether another instance runs; when none does, this one starts
    // listening for messages.
    bool isRunning();
    bool sendMessage(const QString& message, int timeoutMs = kDefaultSendTimeoutMs);

    QWidget* activationWindow() const { return m_activationWindow; }
    // With activateOnMessage, a message from another start activates the
    // window; without it, that link is removed.
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);

    SingleInstanceChannel& channel() { return *m_channel; }

public slots:
    // Shows the activation window normal, raises and activates it.
    void activateWindow();

signals:
    void messageReceived(QString message);

private:
    SingleInstanceChannel* m_channel;
    QPointer<QWidget> m_activationWindow;
};

}  // namespace Coregui
