// Core::FeedProcessor: one check of a package inbox. checkAccount collects
// what the check needs from the account and its inbox task and starts one
// Core::FeedThread, which calls processFeed on its worker thread; the
// thread's results come back as this object's processedNewPackages and
// error signals. The receiver of processedNewPackages owns the entries;
// when nothing is connected any more (the inbox dropped the check) they are
// deleted here.
//
// processFeed pages through the Atom feed of a package-exchange inbox.
// Skip rules, in order, for each entry of a page: its id is on the skip
// list; it was published before the start time; its sequence id is not
// above the saved one; more entries than the package limit are already
// collected. A skipped entry is deleted and ends the paging after its page.
// Core::FilesFeedProcessor replaces processFeed with the queries of the
// cloud Files service (below).
//
// Thread rule: a processor is made, connected and released on the main
// thread. processFeed uses only its arguments and the services it calls,
// so it may run on any thread. A processor held by a QSharedPointer stays
// alive until its running thread has finished.
#pragma once

#include <QEnableSharedFromThis>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "FeedCheck.h"
#include "HttpRequest.h"
#include "qk/syndication/AtomEntry.h"

namespace Core {

class Account;

class FeedProcessor : public FeedCheck, public QEnableSharedFromThis<FeedProcessor> {
    Q_OBJECT
public:
    // Pages when none is given, and the package limit in pages when none is.
    static constexpr int kDefaultPageLimit = 25;
    static constexpr int kPackagePages = 10;

    explicit FeedProcessor(QObject* parent = nullptr);
    ~FeedProcessor() override;

    // The makers of the package-exchange clients' feed checks
    // (CrateoServices.h) make these processors from now on.
    static void install();

    // Tells the threads of this processor to skip their check when they
    // have not begun it (emits abortThreads).
    void stopThreads() override;
    // Starts the feed thread with copies of the arguments.
    void startThread(const Tavela::Http::HttpRequest& request, qint64 startTime, const QStringList& skipList,
                     qint64 savedSequence, int pageLimit) override;
    // The request is made on the feed thread.
    void startThreadWith(const RequestMaker& makeRequest, qint64 startTime, const QStringList& skipList,
                         qint64 savedSequence, int pageLimit) override;
    // Starts one check of the account's inbox feed with its credentials and
    // the skip list, saved sequence id and start time of its inbox task.
    void checkAccount(const std::shared_ptr<Account>& account, int pageLimit) override;

    // Pages 1, 2, ... below pageLimit (0 means 25; 1 or less reads nothing)
    // of the request's feed with the request's user, password and token;
    // packageLimit above 0 bounds the accepted entries, else ten pages'
    // worth. A failed page ends the paging: its error text goes to *error
    // and what was collected is returned.
    QList<Qk::Syndication::AtomEntry*> processFeed(const Tavela::Http::HttpRequest& request,
                                                   const QStringList& skipList, qint64 startTime, qint64 savedSequence,
                                                   int pageLimit, int packageLimit, QString* error) override;

    // The URL of page n of a feed: the feed URL itself for page 1, else
    // with "page=n" added to its query.
    static QString pageUrl(const QString& feedUrl, int page);

signals:
    // processedNewPackages and error are Core::FeedCheck's.
    void abortThreads();

protected slots:
    virtual void onThreadFinished(QList<Qk::Syndication::AtomEntry*> packages);
    virtual void onError(QString errorString);
};

// Core::FilesFeedProcessor: the feed processor of a cloud Files inbox. It
// keeps the check, the thread and the signals of Core::FeedProcessor and
// replaces processFeed: on the feed thread it asks the Files service for
// the user's own record and the workspaces the user is a member of, pages
// through the received packages of each workspace (newest completion
// first), and returns the complete, live, not yet downloaded ones as
// Core::FilesPackageEntry objects, oldest completion first.
//
// Paging of one workspace: pages 1, 2, ... up to the smaller of the page
// limit and the answer's "x-total-count", and the next page only while the
// last dated package of a page completed before the saved sequence value.
// A new inbox (saved value 0, taken as 4294967295) therefore reads the
// first page of each workspace only; new packages beyond it wait for a
// later check.
//
// Failures of the self or workspaces query fail the check (error text);
// a failed node or token query, or a null packages answer, only costs that
// workspace's packages for this check.
//
// Thread rule: processFeed runs on the feed thread and uses no member; the
// Files client comes from the service container for each check.
class FilesFeedProcessor : public FeedProcessor {
    Q_OBJECT
public:
    // Used when the given page limit is 0 or less, and for a start time or
    // saved sequence value of 0.
    static constexpr int kDefaultFilesPageLimit = 10;
    static constexpr qint64 kUnsetTime = 4294967295LL;
    // Packages asked for per page.
    static constexpr int kPackagesPerPage = 100;

    explicit FilesFeedProcessor(QObject* parent = nullptr);
    ~FilesFeedProcessor() override;

    QList<Qk::Syndication::AtomEntry*> processFeed(const Tavela::Http::HttpRequest& request,
                                                   const QStringList& skipList, qint64 startTime, qint64 savedSequence,
                                                   int pageLimit, int packageLimit, QString* error) override;

    // A Files answer counts as a success with a status from 200 to 299.
    static bool isSuccess(qint64 status);
};

}  // namespace Core
