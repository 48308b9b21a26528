// Core::FeedProcessor: pages through the Atom feed of a package-exchange
// inbox and keeps the entries that pass the skip rules; Core::FilesFeedProcessor
// is the Files service's variant (it pages the same way for now). The
// accepted entries are handed on to the caller, which owns them.
//
// Skip rules, in order, for each entry of a page: its id is on the skip
// list; it was published before the start time; its sequence id is not
// above the saved one; more entries than the package limit are already
// collected. A skipped entry is deleted and ends the paging after its page.
//
// Thread rule: a processor is made on the main thread; processFeed uses only
// its arguments, so it may run on any thread (one call at a time per
// request).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "HttpRequest.h"
#include "qk/syndication/AtomEntry.h"

namespace Core {

class FeedProcessor : public QObject {
    Q_OBJECT
public:
    // Pages when none is given, and the package limit in pages when none is.
    static constexpr int kDefaultPageLimit = 25;
    static constexpr int kPackagePages = 10;

    explicit FeedProcessor(QObject* parent = nullptr);
    ~FeedProcessor() override;

    // Pages 1, 2, ... below pageLimit (0 means 25; 1 or less reads nothing)
    // of the request's feed with the request's user, password and token;
    // packageLimit above 0 bounds the accepted entries, else ten pages'
    // worth. A failed page ends the paging: its error text goes to *error
    // and what was collected is returned.
    virtual QList<Qk::Syndication::AtomEntry*> processFeed(const Tavela::Http::HttpRequest& request,
                                                           const QStringList& skipList, qint64 startTime,
                                                           qint64 savedSequence, int pageLimit, int packageLimit,
                                                           QString* error);

    // The URL of page n of a feed: the feed URL itself for page 1, else
    // with "page=n" added to its query.
    static QString pageUrl(const QString& feedUrl, int page);

signals:
    void processedNewPackages(QList<Qk::Syndication::AtomEntry*> packages);
    void error(QString errorString);
};

class FilesFeedProcessor : public FeedProcessor {
    Q_OBJECT
public:
    explicit FilesFeedProcessor(QObject* parent = nullptr);
    ~FilesFeedProcessor() override;
};

}  // namespace Core
