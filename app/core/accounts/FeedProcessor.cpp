// Paging an inbox feed with the skip rules (see FeedProcessor.h).
#include "FeedProcessor.h"

#include <QDateTime>
#include <QMetaType>

#include "localapi/ServerRequests.h"
#include "model/CoreServices.h"
#include "qk/syndication/AtomLoader.h"

namespace Core {

using Qk::Syndication::AtomEntry;

FeedProcessor::FeedProcessor(QObject* parent) : QObject(parent) {
    qRegisterMetaType<QList<AtomEntry*>>("QList<Qk::Syndication::AtomEntry*>");
}

FeedProcessor::~FeedProcessor() = default;

QString FeedProcessor::pageUrl(const QString& feedUrl, int page) {
    if (page <= 1) return feedUrl;
    // A feed URL that already carries a query gets a second parameter, not
    // a second query.
    const QChar joint = feedUrl.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return feedUrl + joint + QStringLiteral("page=") + QString::number(page);
}

QList<AtomEntry*> FeedProcessor::processFeed(const Tavela::Http::HttpRequest& request, const QStringList& skipList,
                                             qint64 startTime, qint64 savedSequence, int pageLimit, int packageLimit,
                                             QString* error) {
    QString scratch;
    QString& errorText = error ? *error : scratch;
    errorText.clear();
    const int pages = pageLimit == 0 ? kDefaultPageLimit : pageLimit;
    const int limit = packageLimit > 0 ? packageLimit : kPackagePages * pages;
    QList<AtomEntry*> result;
    if (pages <= 1) return result;

    const QString feedUrl = QString::fromStdString(request.url().toString());
    for (int page = 1; page < pages; ++page) {
        Qk::Net::Http::HttpContext context;
        context.url = QUrl(pageUrl(feedUrl, page));
        context.user = QString::fromStdString(request.user());
        context.password = QString::fromStdString(request.password());
        context.token = QString::fromStdString(request.bearerToken());
        const QString url = context.url.toString();
        logInfo(QStringLiteral("Querying feed %1").arg(url));
        errorText.clear();
        int status = 0;
        Qk::Syndication::AtomLoader loader;
        QList<AtomEntry*> entries = loader.loadBlocking(createHttpContext(context), &status, &errorText);
        if (entries.isEmpty()) break;
        if (!errorText.isEmpty()) {
            logError(QStringLiteral("Status returned from feed %1: %2 %3").arg(url).arg(status).arg(errorText));
            // The failed page's entries are not handed on: nothing leaks.
            qDeleteAll(entries);
            return result;
        }
        bool stop = false;
        for (AtomEntry* entry : entries) {
            logInfo(QStringLiteral("Processing Entry: id:%1, title:%2, seq id: %3, published date: %4")
                        .arg(entry->id(), entry->title())
                        .arg(entry->sequenceId())
                        .arg(entry->published().toString(Qt::TextDate)));
            QString skipped;
            if (skipList.contains(entry->id()))
                skipped = QStringLiteral("ID is part of the skip list. Skipping entry.");
            else if (static_cast<quint64>(entry->published().toMSecsSinceEpoch()) < static_cast<quint64>(startTime))
                skipped = QStringLiteral("Entry is older than start time: %1. Skipping entry.")
                              .arg(QDateTime::fromMSecsSinceEpoch(startTime).toString(Qt::TextDate));
            else if (static_cast<quint64>(entry->sequenceId()) <= static_cast<quint64>(savedSequence))
                skipped = QStringLiteral("Sequence id is less than saved id. Skipping entry.");
            else if (result.size() > limit)
                skipped = QStringLiteral("Max packages reached: %1. Skipping entry.").arg(limit);
            if (skipped.isEmpty()) {
                logInfo(QStringLiteral("Entry added."));
                result.append(entry);
                continue;
            }
            logInfo(skipped);
            delete entry;
            stop = true;
        }
        if (stop) return result;
    }
    return result;
}

FilesFeedProcessor::FilesFeedProcessor(QObject* parent) : FeedProcessor(parent) {}

FilesFeedProcessor::~FilesFeedProcessor() = default;

}  // namespace Core
