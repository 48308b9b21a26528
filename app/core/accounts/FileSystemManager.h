// Core::FileSystemManager: the owner of the remote file-system services; the
// application's provider registration calls start once.
//
// Thread rule: main thread.
#pragma once

#include <QObject>

namespace Core {

class FileSystemManager : public QObject {
    Q_OBJECT
public:
    explicit FileSystemManager(QObject* parent = nullptr) : QObject(parent) {}
    virtual void start() { m_started = true; }
    bool isStarted() const { return m_started; }

private:
    bool m_started = false;
};

}  // namespace Core
