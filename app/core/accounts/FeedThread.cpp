// One inbox check on its own thread (see FeedThread.h).
#include "FeedThread.h"

#include <exception>

#include "FeedProcessor.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"

namespace Core {

FeedThread::FeedThread(FeedProcessor* processor, const Tavela::Http::HttpRequest& request, qint64 startTime,
                       const QStringList& skipList, qint64 savedSequence, int pageLimit)
    : FeedThread(
          processor, [request] { return request; }, startTime, skipList, savedSequence, pageLimit) {}

FeedThread::FeedThread(FeedProcessor* processor, std::function<Tavela::Http::HttpRequest()> makeRequest,
                       qint64 startTime, const QStringList& skipList, qint64 savedSequence, int pageLimit)
    : QThread(nullptr),
      m_processor(processor),
      m_keepAlive(processor ? processor->sharedFromThis() : QSharedPointer<FeedProcessor>()),
      m_makeRequest(std::move(makeRequest)),
      m_startTime(startTime),
      m_skipList(skipList),
      m_savedSequence(savedSequence),
      m_pageLimit(pageLimit) {}

FeedThread::~FeedThread() {
    // finished comes at the very end of run; wait for the rest of the exit
    // before the processor may go. It goes here, while this object is whole
    // (its destructor tells the threads to stop).
    wait();
    if (m_keepAlive) QObject::disconnect(m_keepAlive.data(), nullptr, this, nullptr);
    m_keepAlive.reset();
}

void FeedThread::terminate() { m_abort = true; }

void FeedThread::abort() { m_abort = true; }

void FeedThread::failed(const QString& reason) {
    m_error = reason.isEmpty() ? QStringLiteral("Feed check failed.") : reason;
    logError(QStringLiteral("Feed check failed: ") + m_error);
}

void FeedThread::run() {
    if (!m_abort && m_processor) {
        // The request carries the program's common headers (made with
        // createHttpContext); a signed-on account's token is asked here.
        try {
            const Tavela::Http::HttpRequest request = m_makeRequest();
            m_result =
                m_processor->processFeed(request, m_skipList, m_startTime, m_savedSequence, m_pageLimit, 0, &m_error);
        } catch (const Exception& e) {
            // An exception must not leave run (it would end the program): it
            // fails the check instead.
            failed(e.message());
        } catch (const std::exception& e) {
            failed(QString::fromUtf8(e.what()));
        }
        if (!m_error.isEmpty()) emit error(m_error);
    }
    emit finishedProcessing(m_result);
    // The entries are the receiver's now.
    m_result.clear();
}

}  // namespace Core

#include "moc_FeedThread.cpp"
