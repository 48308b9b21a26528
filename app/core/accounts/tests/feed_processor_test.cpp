// Paging an inbox feed against the API stand-in: the page bound, the skip
// rules in order with their log lines, the stop after a page with a
// skipped entry, and page addresses of feeds that already carry a query.
// The feed thread on a running event loop: error before the entries, an
// abort before the start, a processor released while its check runs, and
// entries that nobody takes any more.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QSharedPointer>

#include <functional>

#include <string>

#include "ApiStub.h"
#include "HttpClient.h"
#include "StubClientServices.h"
#include "StubbedAppFixture.h"
#include "accounts/FeedProcessor.h"
#include "accounts/FeedThread.h"

using Core::FeedProcessor;
using Qk::Syndication::AtomEntry;
using Tavela::Testing::ApiStub;

namespace {

std::string entry(const std::string& id, int sequence, const std::string& published = "2024-03-01T10:00:00Z") {
    return "<entry><id>" + id + "</id><title>T " + id + "</title><published>" + published +
           "</published><sequence_id>" + std::to_string(sequence) + "</sequence_id></entry>";
}

std::string feed(const std::string& entries) {
    return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Inbox</title>" + entries +
           "</feed>";
}

QStringList ids(const QList<AtomEntry*>& entries) {
    QStringList out;
    for (const AtomEntry* e : entries) out.append(e->id());
    return out;
}

bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Hands a list to the processor as its thread would.
class DeliveringProcessor : public FeedProcessor {
public:
    void deliver(const QList<AtomEntry*>& entries) { onThreadFinished(entries); }
};

class FeedProcessorTest : public StubbedAppFixture {
protected:
    QList<AtomEntry*> read(const std::string& path, const QStringList& skip, qint64 start, qint64 saved, int pages,
                           int packages, QString* error = nullptr) {
        Tavela::Http::HttpRequest request(Tavela::Http::HttpUrl(stub->baseUrl() + path), "alice", "pw", "", "");
        return processor.processFeed(request, skip, start, saved, pages, packages, error);
    }
    Tavela::Http::HttpRequest requestFor(const std::string& path) {
        return Tavela::Http::HttpRequest(Tavela::Http::HttpUrl(stub->baseUrl() + path), "alice", "pw", "", "");
    }
    // The signals of a processor in the order they come: "error:<text>" and
    // "entries:<ids>".
    static void follow(FeedProcessor* processor, QStringList* seen) {
        QObject::connect(processor, &FeedProcessor::error, [seen](QString text) { seen->append("error:" + text); });
        QObject::connect(processor, &FeedProcessor::processedNewPackages, [seen](QList<AtomEntry*> entries) {
            seen->append("entries:" + ids(entries).join(','));
            qDeleteAll(entries);
        });
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : stub->requests()) out.push_back(r.target);
        return out;
    }

    FeedProcessor processor;
};

}  // namespace

TEST_F(FeedProcessorTest, PagesBelowThePageLimitOnly) {
    struct Case {
        int pageLimit;
        size_t requests;
    } cases[] = {{3, 2}, {1, 0}, {-4, 0}, {0, 24}};
    for (const Case& c : cases) {
        stub->clear();
        stub->route("GET", "/feed", 200, feed(entry("a", 1)));
        for (int page = 2; page <= 30; ++page)
            stub->route("GET", "/feed?page=" + std::to_string(page), 200,
                        feed(entry("p" + std::to_string(page), page)));
        QList<AtomEntry*> entries = read("/feed", {}, 0, 0, c.pageLimit, 0);
        EXPECT_EQ(c.requests, stub->requests().size()) << c.pageLimit;
        EXPECT_EQ(static_cast<int>(c.requests), entries.size());
        qDeleteAll(entries);
    }
}

// Each rule with its line; a skipped entry ends the paging after its page,
// while the page's later new entries are still added.
TEST_F(FeedProcessorTest, SkipRulesInOrderWithTheirLines) {
    record();
    const qint64 start = QDateTime::fromString("2024-02-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
    stub->route("GET", "/feed", 200,
                feed(entry("known", 50) + entry("old", 51, "2024-01-01T00:00:00Z") + entry("seen", 10) +
                     entry("new1", 52) + entry("new2", 53) + entry("over", 54)));
    stub->route("GET", "/feed?page=2", 200, feed(entry("later", 60)));
    QString error = QStringLiteral("stale");
    QList<AtomEntry*> entries = read("/feed", {"known"}, start, 20, 0, 1, &error);
    EXPECT_EQ(QStringList({"new1", "new2"}), ids(entries));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(std::vector<std::string>{"/feed"}, targets());
    const char* expected[] = {
        "Processing Entry: id:known, title:T known, seq id: 50",
        "ID is part of the skip list. Skipping entry.",
        "Entry is older than start time: ",
        "Sequence id is less than saved id. Skipping entry.",
        "Entry added.",
        "Max packages reached: 1. Skipping entry.",
    };
    for (const char* text : expected) EXPECT_TRUE(logged(QString::fromLatin1(text))) << text;
    EXPECT_EQ(2, count(QStringLiteral("Entry added.")));
    qDeleteAll(entries);
}

TEST_F(FeedProcessorTest, EmptyFirstPageAndFeedsWithAQuery) {
    stub->route("GET", "/feed", 200, feed(""));
    QString error;
    EXPECT_TRUE(read("/feed", {}, 0, 0, 0, 0, &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());

    stub->clear();
    stub->route("GET", "/inbox?box=1", 200, feed(entry("a", 1)));
    stub->route("GET", "/inbox?box=1&page=2", 200, feed(""));
    QList<AtomEntry*> entries = read("/inbox?box=1", {}, 0, 0, 0, 0);
    EXPECT_EQ(QStringList{"a"}, ids(entries));
    EXPECT_EQ((std::vector<std::string>{"/inbox?box=1", "/inbox?box=1&page=2"}), targets());
    qDeleteAll(entries);
    EXPECT_EQ("https://h/f", FeedProcessor::pageUrl("https://h/f", 1));
    EXPECT_EQ("https://h/f?page=3", FeedProcessor::pageUrl("https://h/f", 3));
}

TEST_F(FeedProcessorTest, AFailedPageEndsThePagingWithItsError) {
    stub->route("GET", "/feed", 200, feed(entry("a", 1)));
    stub->route("GET", "/feed?page=2", 401, "");
    QString error;
    QList<AtomEntry*> entries = read("/feed", {}, 0, 0, 0, 0, &error);
    EXPECT_EQ(QStringList{"a"}, ids(entries));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(2u, stub->requests().size());
    qDeleteAll(entries);
}

// With the limits the thread passes (page limit 25, no package limit) at
// most 251 entries come back: the limit refuses only when more than 250
// are collected, and that refusal ends the paging.
TEST_F(FeedProcessorTest, AtMost251Entries) {
    std::string entries;
    for (int i = 1; i <= 260; ++i) entries += entry("e" + std::to_string(i), i);
    stub->route("GET", "/feed", 200, feed(entries));
    stub->route("GET", "/feed?page=2", 200, feed(entry("later", 999)));
    QList<AtomEntry*> result = read("/feed", {}, 0, 0, 25, 0);
    EXPECT_EQ(251, result.size());
    EXPECT_EQ("e251", result.last()->id());
    EXPECT_EQ(std::vector<std::string>{"/feed"}, targets());
    qDeleteAll(result);
}

// A failed check reports its error, then its (empty) entries; a check
// that ends well reports only its entries.
TEST_F(FeedProcessorTest, TheThreadReportsTheErrorBeforeTheEntries) {
    stub->route("GET", "/denied", 401, "");
    stub->route("GET", "/feed", 200, feed(entry("a", 1)));
    stub->route("GET", "/feed?page=2", 200, feed(""));
    struct Case {
        const char* path;
        QStringList expected;
    } cases[] = {
        {"/denied", {"error:Invalid credentials.", "entries:"}},
        {"/feed", {"entries:a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QSharedPointer<FeedProcessor> processor(new FeedProcessor());
        QStringList seen;
        follow(processor.data(), &seen);
        processor->startThread(requestFor(c.path), 0, {}, 0, 25);
        ASSERT_TRUE(waitUntil([&] { return seen.size() == c.expected.size() && seen.last().startsWith("entries"); }));
        EXPECT_EQ(c.expected, seen);
    }
}

// A thread told to stop before it runs asks nothing and finishes with an
// empty list and no error.
TEST_F(FeedProcessorTest, AnAbortBeforeTheStartSkipsTheCheck) {
    stub->route("GET", "/feed", 200, feed(entry("a", 1)));
    QSharedPointer<FeedProcessor> processor(new FeedProcessor());
    auto* thread = new Core::FeedThread(processor.data(), requestFor("/feed"), 0, {}, 0, 25);
    QStringList seen;
    QObject::connect(thread, &Core::FeedThread::error, [&seen](QString text) { seen << "error:" + text; });
    QObject::connect(thread, &Core::FeedThread::finishedProcessing,
                     [&seen](QList<AtomEntry*> entries) { seen << "entries:" + QString::number(entries.size()); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QPointer<Core::FeedThread> alive(thread);
    QObject::connect(processor.data(), &FeedProcessor::abortThreads, thread, &Core::FeedThread::abort,
                     Qt::DirectConnection);
    processor->stopThreads();
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }));
    EXPECT_EQ(QStringList{"entries:0"}, seen);
    EXPECT_TRUE(stub->requests().empty());
}

// The inbox may release its processor while the check still runs: the
// thread keeps it until the check is over, then it goes on the main
// thread. Its entries, which nobody takes any more, are deleted.
TEST_F(FeedProcessorTest, AProcessorReleasedDuringItsCheck) {
    Tavela::Testing::StubAnswer slow;
    slow.body = feed(entry("a", 1));
    slow.delayMs = 300;
    stub->route("GET", "/feed", {slow});
    stub->route("GET", "/feed?page=2", 200, feed(""));
    QSharedPointer<FeedProcessor> processor(new FeedProcessor());
    QPointer<FeedProcessor> watch(processor.data());
    QStringList seen;
    follow(processor.data(), &seen);
    processor->startThread(requestFor("/feed"), 0, {}, 0, 25);
    processor->disconnect();
    processor.reset();
    EXPECT_FALSE(watch.isNull());
    ASSERT_TRUE(waitUntil([&] { return watch.isNull(); }));
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(2u, stub->requests().size());

    // The hand-over itself: kept for a receiver, deleted without one.
    DeliveringProcessor delivering;
    auto* kept = new AtomEntry();
    QPointer<AtomEntry> keptWatch(kept);
    QList<AtomEntry*> received;
    QMetaObject::Connection link = QObject::connect(&delivering, &FeedProcessor::processedNewPackages,
                                                    [&received](QList<AtomEntry*> entries) { received = entries; });
    delivering.deliver({kept});
    EXPECT_EQ(QList<AtomEntry*>{kept}, received);
    EXPECT_FALSE(keptWatch.isNull());
    QObject::disconnect(link);
    auto* dropped = new AtomEntry();
    QPointer<AtomEntry> droppedWatch(dropped);
    delivering.deliver({dropped});
    EXPECT_TRUE(droppedWatch.isNull());
    delete kept;
}
