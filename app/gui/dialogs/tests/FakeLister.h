// A remote-folder lister for the window tests: a scripted folder tree (a
// path to its child names, "/" for the account's top) installed as the
// model's lister for as long as the FakeLister lives. In the synchronous
// mode it lists at once on the caller's thread; in the threaded mode it
// serves a queue on the model's worker thread, as the real lister does.
// Folders are readable unless their path (without the trailing "/" the
// model's folder paths carry) is in `locked`.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "model/CoreServices.h"
#include "model/FileInfoGatherer.h"
#include "model/NodeFileSystemModel.h"
#include "model/Serializeable.h"

class FakeListerWorker : public Core::FileInfoGathererBase {
public:
    FakeListerWorker(QMap<QString, QStringList> tree, QSet<QString> locked, bool synchronous)
        : m_tree(std::move(tree)), m_locked(std::move(locked)), m_synchronous(synchronous) {}

    int addRequest(Core::NodeFileModelItem* item) override {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_stopping) return 13;
        if (m_synchronous) {
            hold.unlock();
            list(item);
            return 0;
        }
        m_queue.push_back(item);
        m_wake.notify_one();
        return 0;
    }
    void stop() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_queue.clear();
        m_wake.notify_one();
    }
    void handleStart() override {
        for (;;) {
            Core::NodeFileModelItem* item = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) break;
                item = m_queue.front();
                m_queue.pop_front();
            }
            emit busyStart();
            list(item);
            emit busyEnd();
        }
        emit finished();
        deleteLater();
    }

private:
    void list(Core::NodeFileModelItem* item) {
        // Folder paths end with "/" in the model; the script names them
        // without it.
        QString prefix = item->path();
        while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
        for (const QString& name : m_tree.value(prefix.isEmpty() ? QStringLiteral("/") : prefix)) {
            const QString childPath = prefix + QLatin1Char('/') + name;
            QVariantList permissions;
            if (!m_locked.contains(childPath)) permissions << QVariantMap{{"name", "view"}};
            Core::FileRepresentation file;
            file.fromVariantMap(
                QVariantMap{{"path", childPath}, {"name", name}, {"type", "directory"}, {"permissions", permissions}});
            auto* child = new Core::NodeFileModelItem(item, item->isCloud(), item->isShares2());
            child->setFileRepresentation(file);
            item->appendChild(child);
        }
        item->setLoaded(true);
        emit filesDiscovered(item);
    }

    QMap<QString, QStringList> m_tree;
    QSet<QString> m_locked;
    bool m_synchronous;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Core::NodeFileModelItem*> m_queue;
    bool m_stopping = false;
};

class FakeLister {
public:
    explicit FakeLister(QMap<QString, QStringList> tree, QSet<QString> locked = {}) {
        Core::setFileInfoGathererFactory(
            [tree, locked](std::shared_ptr<Core::Account>, const tavelamirra::ConnectionInfo&, Core::NodeFileModelItem*,
                           bool synchronous) { return new FakeListerWorker(tree, locked, synchronous); });
    }
    ~FakeLister() { Core::setFileInfoGathererFactory(nullptr); }
    FakeLister(const FakeLister&) = delete;
    FakeLister& operator=(const FakeLister&) = delete;
};

// Runs the event loop until the condition holds (the threaded lister
// reports by queued signals); false when it never did.
inline bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Generous: the loop ends as soon as the condition holds.
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
