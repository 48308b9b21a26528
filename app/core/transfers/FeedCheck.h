// Core::FeedCheck: one check of a package inbox's feed, as the inbox tasks
// and the package-exchange client see it. The checks the program makes are
// Core::FeedProcessor and Core::FilesFeedProcessor (../accounts), which
// FeedProcessor::install hands to the clients' makers (CrateoServices.h);
// their rules are written there.
//
// Thread rule: a check is made, connected and released on the main thread;
// processFeed may run on any thread.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "HttpRequest.h"
#include "qk/syndication/AtomEntry.h"

namespace Core {

class Account;

class FeedCheck : public QObject {
    Q_OBJECT
public:
    explicit FeedCheck(QObject* parent = nullptr) : QObject(parent) {}
    ~FeedCheck() override = default;

    // Tells the check's threads to skip their work when they have not
    // begun it.
    virtual void stopThreads() = 0;
    // Starts the check on a thread of its own with copies of the arguments;
    // the answer comes back as processedNewPackages or error.
    virtual void startThread(const Tavela::Http::HttpRequest& request, qint64 startTime, const QStringList& skipList,
                             qint64 savedSequence, int pageLimit) = 0;
    // The same with the request made by makeRequest: a signed-on account's
    // request waits on the sign-on provider for its token, so a check that
    // has a thread makes it there. Here it is made at once.
    using RequestMaker = std::function<Tavela::Http::HttpRequest()>;
    virtual void startThreadWith(const RequestMaker& makeRequest, qint64 startTime, const QStringList& skipList,
                                 qint64 savedSequence, int pageLimit) {
        startThread(makeRequest(), startTime, skipList, savedSequence, pageLimit);
    }
    // Starts one check of the account's inbox feed with its credentials and
    // what its inbox task saved.
    virtual void checkAccount(const std::shared_ptr<Account>& account, int pageLimit) = 0;
    // Reads the feed on the calling thread: the accepted entries, the
    // caller owns them; a failure's text goes to *error.
    virtual QList<Qk::Syndication::AtomEntry*> processFeed(const Tavela::Http::HttpRequest& request,
                                                           const QStringList& skipList, qint64 startTime,
                                                           qint64 savedSequence, int pageLimit, int packageLimit,
                                                           QString* error) = 0;

signals:
    void processedNewPackages(QList<Qk::Syndication::AtomEntry*> packages);
    void error(QString errorString);
};

}  // namespace Core
