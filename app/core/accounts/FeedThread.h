// Core::FeedThread: the worker thread of one inbox check. It calls its
// processor's processFeed with copies of what the check needs, then emits
// error (when the check failed) and finishedProcessing with the entries, in
// this order and in every case; an abort before run begins skips the check
// and finishes with an empty list.
//
// The thread keeps its processor alive until the thread object is deleted
// (on the main thread, after run returned), so the processor can be
// released on the main thread while the check still runs: the worker never
// calls a deleted processor, and the processor is always deleted on the
// main thread. The processor must be held by a QSharedPointer for that; one
// that is not must outlive its thread.
//
// Thread rule: the object lives on the main thread, where it is made,
// connected and deleted (finished is connected to deleteLater); run works
// on the worker thread on the copies only. The abort flag is the one value
// both threads touch.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

#include "HttpRequest.h"
#include "qk/syndication/AtomEntry.h"

namespace Core {

class FeedProcessor;

class FeedThread : public QThread {
    Q_OBJECT
public:
    FeedThread(FeedProcessor* processor, const Tavela::Http::HttpRequest& request, qint64 startTime,
               const QStringList& skipList, qint64 savedSequence, int pageLimit);
    // makeRequest runs on the thread, before the feed is read.
    FeedThread(FeedProcessor* processor, std::function<Tavela::Http::HttpRequest()> makeRequest, qint64 startTime,
               const QStringList& skipList, qint64 savedSequence, int pageLimit);
    ~FeedThread() override;

signals:
    void finishedProcessing(QList<Qk::Syndication::AtomEntry*> packages);
    void error(QString error);

public slots:
    // Both only set the abort flag, which run reads when it begins.
    void terminate();
    void abort();

protected:
    void run() override;

private:
    void failed(const QString& reason);

    FeedProcessor* m_processor;
    QSharedPointer<FeedProcessor> m_keepAlive;
    std::function<Tavela::Http::HttpRequest()> m_makeRequest;
    qint64 m_startTime;
    QStringList m_skipList;
    qint64 m_savedSequence;
    int m_pageLimit;
    QString m_error;
    QList<Qk::Syndication::AtomEntry*> m_result;
    std::atomic<bool> m_abort{false};
};

}  // namespace Core
