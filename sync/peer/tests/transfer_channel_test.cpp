// The transfer channel: pools, transports and their cookies; the queues of a
// transport against the real transfer manager with the tvcp stand-in as its
// program (what the stand-in wrote is what the job was given); the names
// files are written under, and received names read back and resolved
// through the records of a real snapshot file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DrexManager.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TvcpHarness.h"
#include "channel_session_stand_in.h"
#include "drex_transport.h"
#include "os_file_system.h"
#include "raza.h"
#include "store_fixture.h"
#include "sync_file_helpers.h"
#include "sync_session_base.h"

using namespace Tavela::DrexManager;
using channel_test::Recording_session;

namespace {

// The upper bound of the waits in the Recorder and of the wait for a deleted item's path. Each
// wait ends as soon as its condition holds, so only a failing test spends the whole minute.
const auto kWait = std::chrono::seconds(60);

// An item that counts its deletion.
class Counted_item : public Transfer_item {
public:
    // The record ids are fixed at 1 and 2 and the full path is empty, so the cache name of such an
    // item starts with "1;2;" and its revision: rev 7 of /dir/f.txt becomes "1;2;7;n;;dir;f.txt".
    Counted_item(int64_t rev, const std::string& relpath, int64_t size, int* deleted)
        : Transfer_item(1, 2, rev, 0, 0, relpath, "", size), deleted_(deleted) {}
    // Items on a test's stack count as well when they go out of scope, so the tests compare the
    // counter while those items still exist. It then shows only what the channel deleted.
    ~Counted_item() override { ++*deleted_; }

private:
    // Borrowed from the test, which still reads the counter after the item itself is gone.
    int* deleted_;
};

// An item that tells, when it is deleted, the cache path it was given: the
// channel frees a pushed item once its transfer ends, so the test may read
// it only through this.
class Cache_path_item : public Transfer_item {
public:
    // The ids are fixed at 4 and 0, so cache names of these items start with "4;0;". The full path
    // matters here because it names the file that gets compressed.
    Cache_path_item(int64_t rev, const std::string& relpath, const std::string& fullpath, int64_t size,
                    std::shared_ptr<std::promise<std::string>> gone)
        : Transfer_item(4, 0, rev, 0, 0, relpath, fullpath, size), gone_(std::move(gone)) {}
    // A derived destructor's body runs before the base members are destroyed, so cachepath is
    // still readable here. A promise takes a value only once and a second set_value would throw,
    // so each item needs a promise of its own.
    ~Cache_path_item() override { gone_->set_value(cachepath); }

private:
    // Shared with the test, which keeps its own reference. If the item is never deleted, the
    // future just stays unready and the bounded wait reports it, instead of the test blocking
    // forever.
    std::shared_ptr<std::promise<std::string>> gone_;
};

// Every event of the transfer manager, with its job.
class Recorder {
public:
    // The lock is needed because the test thread sits in one of the waits while the manager
    // reports. A null job id is stored as "", since a std::string must not be built from a null
    // pointer.
    void On(int event, const JobStats& job, const FileStats&) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.emplace_back(job.jobId ? job.jobId : "", event);
        cv_.notify_all();
    }
    // Waits for the event from any job: the first such job's id, or "".
    std::string Wait_for_any(int event) {
        // The scan starts at the oldest event on each wake-up, so an event that came before this
        // call counts too. This serves tests that cannot know the job's id in advance because the
        // manager chooses it.
        std::unique_lock<std::mutex> lock(mutex_);
        std::string job;
        cv_.wait_for(lock, kWait, [&] {
            for (const auto& s : seen_)
                if (s.second == event) {
                    job = s.first;
                    break;
                }
            return !job.empty();
        });
        return job;
    }
    // Waits until n different jobs have had the event.
    bool Wait_for_jobs(int event, size_t n) {
        // The set drops repeats: a job that reports the same event twice counts once, so n = 4
        // needs four distinct ids and not four events.
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] {
            std::set<std::string> jobs;
            for (const auto& s : seen_)
                if (s.second == event) jobs.insert(s.first);
            return jobs.size() >= n;
        });
    }
    // Here repeats do count. Two files sent through one job give two FileStop events with the same
    // id, so a test that pushes two files waits with n = 2.
    bool Wait_for(const std::string& job, int event, size_t n = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] {
            size_t count = 0;
            for (const auto& s : seen_) count += s.first == job && s.second == event ? 1 : 0;
            return count >= n;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Never cleared, so counts add up over the whole test. After one FileStop of a job, another
    // wait for that job's FileStop with n = 1 returns at once; a later file has to be awaited with
    // a higher n.
    std::vector<std::pair<std::string, int>> seen_;
};

// Runs each test against the real manager, with both sides of the transfer below one temporary
// folder. A test can therefore create the far side's files directly and read back what was written
// there without going through the channel.
class Channel_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tvcp.ok());
        SetTvcpPath(tvcp.program().c_str());
        SetHandlerWaitMs(50);
        ASSERT_NE(GetInstance(false), nullptr);
        // Registered before there is a channel, so a test can also wait for sessions that start
        // before its transports are made. Channel() later moves this registration to the end.
        GetInstance(false)->AddGlobalCallback(&functor);
        local = dir.path() + "/local";
        remote_root = dir.path() + "/remote-root";
        std::filesystem::create_directories(local + "/dir");
        tvcp.setScenario("query-password no\nremote-root " + remote_root + "\n");
    }
    // The channel goes first, while the manager its transports work with still exists. The
    // recorder is unregistered before Destroy(), and the instance is checked because SetUp may
    // have stopped at an assertion before there was one. The handler wait is put back last so that
    // the 50 ms do not carry over to other tests.
    void TearDown() override {
        channel.reset();
        if (CurrentInstance()) CurrentInstance()->RemoveGlobalCallback(&functor);
        Destroy();
        SetHandlerWaitMs(0);
    }

    // The caller owns the result: it either puts it into a unique_ptr and makes a single transport
    // from it, or hands it to a DREX_transport_manager, which takes it over. Settings in
    // session.params have to be filled in before the transport is made.
    DREX_transport_params* Params(bool initiator) {
        auto* p = new DREX_transport_params;
        p->logger_name = "Xfer/1";
        p->init_session_id = "0f3c-77";
        p->session_id2 = "second";
        // The session and its stats are borrowed from the fixture and must outlive the transports,
        // which is one more reason why TearDown drops the channel explicitly.
        p->session = &session;
        p->stats = &session.stats;
        p->host_ip = "peer.example";
        p->user = "u";
        p->pass = "p";
        // The far side's folder is on this host, below the stand-in's
        // remote root.
        p->remote_dir = remote_root + "/remote";
        p->local_dir = local;
        p->remote_cache_dir = remote_root + "/remote/~private-tav";
        p->local_cache_dir = local + "/~private-tav";
        // Both directions start out enabled. A test that wants a single direction changes the
        // options before it makes the channel.
        p->options = DREX_transport_options{"pair1", initiator, true, true};
        return p;
    }
    // The channel as the session builds it: manager, then strategy; the
    // recorder then goes behind the channel's transports, so an event it
    // has seen is one they have handled.
    DREX_transport_manager& Channel(bool initiator, const std::vector<std::string>& threads = {}) {
        // make_unique finishes before the assignment, so on a repeated call the new channel
        // already exists when the old one is destroyed. References, transports and the strategy
        // pointer kept from an earlier call are stale from then on.
        channel = std::make_unique<DREX_transport_manager>("1", Params(initiator));
        strategy = new DREX_transport_size_strategy(channel.get(), threads);
        channel->Set_strategy(strategy);
        GetInstance(false)->RemoveGlobalCallback(&functor);
        GetInstance(false)->AddGlobalCallback(&functor);
        return *channel;
    }
    // A persistent job of the stand-in, ready for files: the transport
    // follows it as its job of the direction.
    std::string Launch_push_job(DREX_transport& t) { return Launch_job(t, true); }
    // The direction decides which endpoint is the source: a push goes from local to remote, a pull
    // the other way. The job template carries the transport's cookie, which ties the launched job
    // to this transport.
    std::string Launch_job(DREX_transport& t, bool push) {
        LocationImpl src = push ? t.Local_endpoint() : t.Remote_endpoint();
        LocationImpl dst = push ? t.Remote_endpoint() : t.Local_endpoint();
        XferParams params = t.Job_template();
        params.persistent = true;
        JobRequest request{&src, &dst, &params};
        // The returned id is a C string that the caller must free, so it is copied into a
        // std::string first.
        char* id = GetInstance(false)->ExtendedLaunchJob(&request, nullptr, t.Extra_option_text().c_str());
        const std::string out = id;
        free(id);
        // The recorder is called after the transports, so once it has seen SessionStart the state
        // and job id checked next are already set. Without this wait those checks would race with
        // the manager.
        EXPECT_TRUE(recorder.Wait_for(out, SessionStart));
        EXPECT_EQ(t.State(push ? XFER_PUSH : XFER_PULL), XFER_STATE_RUNNING);
        EXPECT_EQ(t.Job_id(push ? XFER_PUSH : XFER_PULL), out);
        return out;
    }
    std::string Remote_file(const std::string& path) { return tvcpharness::readFile(remote_root + path); }

    // Members are destroyed from the last to the first, so the channel goes before the functor,
    // recorder and session it depends on, and the temporary folder goes at the very end.
    TempDir dir{"xfer_channel"};
    tvcpharness::TvcpFolder tvcp;
    std::string local, remote_root;
    Recording_session session;
    Recorder recorder;
    CallbackFunctor<Recorder> functor{&recorder, &Recorder::On};
    std::unique_ptr<DREX_transport_manager> channel;
    DREX_transport_size_strategy* strategy = nullptr;  // the channel's
};

// An entry is a count, optionally followed by a colon and a size threshold. Thresholds of 0 or
// less make no pool, equal thresholds add up ("1:10" twice gives two members at 10), and a bare
// count sizes the rest pool, which has one member when no bare count is given.
TEST_F(Channel_test, PoolsFromTransferThreads) {
    const struct {
        std::vector<std::string> threads;
        std::map<int64_t, size_t> pools;  // threshold -> members
        size_t rest;
    } cases[] = {
        {{}, {}, 1},
        {{"2:1000000", "1"}, {{1000000, 2}}, 1},
        {{"2:0", "3:-5"}, {}, 1},
        {{"2:0", "2"}, {}, 2},
        {{"1:10", "1:10", "1:500"}, {{10, 2}, {500, 1}}, 1},
        {{"3"}, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.threads));
        DREX_transport_manager& m = Channel(true, c.threads);
        std::map<int64_t, size_t> pools;
        // The expected number of transports is the rest pool plus all size pools. For "1:10",
        // "1:10", "1:500" that is 1 + 2 + 1 = 4, and the shared parameters must have counted the
        // same number made.
        size_t total = c.rest;
        for (const auto& entry : strategy->Size_pools()) pools[entry.first] = entry.second.size();
        for (const auto& entry : c.pools) total += entry.second;
        EXPECT_EQ(pools, c.pools);
        EXPECT_EQ(strategy->Rest_pool().size(), c.rest);
        EXPECT_EQ(m.Transport_count(), total);
        EXPECT_EQ(m.Params().transports_made, static_cast<int32_t>(total));
    }
}

TEST_F(Channel_test, CookiesLoggersAndJobTemplates) {
    DREX_transport_manager& m = Channel(true, {"2"});
    // Keyed by index so that the checks do not depend on the order in which Transports() lists
    // them.
    std::map<int32_t, DREX_transport*> by_index;
    for (DREX_transport* t : m.Transports()) by_index[t->Index()] = t;
    ASSERT_EQ(by_index.size(), 2u);
    // The transport with index 0 uses the bare session id and the next one appends "-1", so jobs
    // of one session can be matched to their own transport. Logger names follow the same scheme
    // with a dot.
    EXPECT_EQ(by_index[0]->Cookie(), "tavela:mirra-private:0f3c-77");
    EXPECT_EQ(by_index[1]->Cookie(), "tavela:mirra-private:0f3c-77-1");
    EXPECT_EQ(by_index[0]->Logger()->Name(), "Xfer/1");
    EXPECT_EQ(by_index[1]->Logger()->Name(), "Xfer/1.1");
    for (auto& entry : by_index) {
        EXPECT_EQ(entry.second->Job_template().cookie, entry.second->Cookie());
        EXPECT_EQ(entry.second->Job_template().overwritePolicy, 2u);
        // Nothing has been launched yet, so this is only the basic option. The port and the
        // preserve options join it once Launch() has run.
        EXPECT_EQ(entry.second->Extra_option_text(), " --subprocess-mode ");
        EXPECT_FALSE(entry.second->Local_endpoint().remote);
        EXPECT_EQ(entry.second->Remote_endpoint().host, "peer.example");
        EXPECT_EQ(entry.second->Remote_endpoint().user, "u");
    }
}

// A cache setting that is empty or "0" makes the cache folder equal to the synced folder. Paths
// are normalised as well: "/" becomes an empty string, so that appending "/name" gives no double
// slash, and "/l//x/" becomes "/l/x".
TEST_F(Channel_test, FoldersAndCachesAtConstruction) {
    const struct {
        std::string remote_cache, local_cache;
        std::string remote_dir, local_dir;
        std::string want_remote_cache, want_local_cache, want_remote_dir, want_local_dir;
    } cases[] = {
        {"", "", "/remote", "/l", "/remote", "/l", "/remote", "/l"},
        {"1", "1", "/remote", "/l", "/remote/~private-tav", "/l/~private-tav", "/remote", "/l"},
        {"0", "1", "/", "/l//x/", "", "/l/x/~private-tav", "", "/l/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote_dir + " " + c.local_dir);
        // The session is shared by all cases, so each case writes both settings; otherwise the
        // values of the case before would still apply.
        session.params["remote-cache"] = c.remote_cache;
        session.params["local-cache"] = c.local_cache;
        // Declared before the transport, so the parameters are destroyed after it.
        std::unique_ptr<DREX_transport_params> p(Params(true));
        p->remote_dir = c.remote_dir;
        p->local_dir = c.local_dir;
        // Built from the raw folder on purpose. For "/l//x/" the local cache goes in as
        // "/l//x//~private-tav" and must come out as "/l/x/~private-tav".
        p->remote_cache_dir = c.remote_dir + "/~private-tav";
        p->local_cache_dir = c.local_dir + "/~private-tav";
        std::unique_ptr<DREX_transport> t(p->Create_transport());
        EXPECT_EQ(t->Remote_cache_dir(), c.want_remote_cache);
        EXPECT_EQ(t->Local_cache_dir(), c.want_local_cache);
        EXPECT_EQ(t->Remote_dir(), c.want_remote_dir);
        EXPECT_EQ(t->Local_dir(), c.want_local_dir);
    }
}

// Choosing a transport adds the item's size to the load of the chosen member, and the next item
// goes to the member with the smaller load. The loads are followed by hand here: 1000000 each
// after two steps, then 1000010 and 1000000, and finally 1000010 and 1000020.
TEST_F(Channel_test, SizePoolsChooseTheLeastLoadedMember) {
    DREX_transport_manager& m = Channel(true, {"2:1000000", "1"});
    (void)m;
    const auto& pool = strategy->Size_pools().at(1000000);
    // Ties go to the member that comes first in the pool's own order, so "first" and "second" have
    // to be taken from that order and not from transport indexes.
    DREX_transport* first = (*pool.begin())->transport;
    DREX_transport* second = (*std::next(pool.begin()))->transport;
    // Takes what is larger than every threshold: 1000001 is one byte too big for the pool at
    // 1000000.
    DREX_transport* rest = (*strategy->Rest_pool().begin())->transport;
    const struct {
        int64_t size;
        DREX_transport* want;
    } steps[] = {
        {1000000, first},                 // exactly the threshold: the pool
        {1000000, second},                // equal loads alternate
        {1000001, rest},   {10, first},   // equal again: the first in the pool's order
        {0, second},       {20, second},  // 0 bytes added nothing: second still the lighter
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.size);
        // Choose() only selects a transport and does not take the item over, so the item can live
        // on the stack.
        Transfer_item item(1, 2, 3, 0, 0, "/f", "", s.size);
        EXPECT_EQ(strategy->Choose(item), s.want);
    }
    // The ids are read from the pool because only the loads are fixed by the steps above. 1000000
    // + 10 and 1000000 + 0 + 20 give the two sums.
    EXPECT_EQ(DREX_transport_size_strategy::Pool_text(pool),
              "{[id=" + std::to_string((*pool.begin())->id) +
                  ",s=1000010],[id=" + std::to_string((*std::next(pool.begin()))->id) + ",s=1000020]}");
}

TEST_F(Channel_test, ResponderDeletesItemsAndEmptyGets) {
    DREX_transport_manager& m = Channel(false, {"2"});
    int deleted = 0;
    // A return value of 0 means the item now belongs to the channel. On the responder it is
    // deleted right away without being queued, so the caller must not touch it after the call.
    EXPECT_EQ(m.Add(new Counted_item(1, "/a", 5, &deleted)), 0);
    EXPECT_EQ(m.Accept(new Counted_item(2, "/b", 5, &deleted)), 0);
    EXPECT_EQ(deleted, 2);
    for (DREX_transport* t : m.Transports()) {
        EXPECT_EQ(t->Push_queue_length() + t->Pull_queue_length(), 0u);
        Event_item* out = nullptr;
        // One transport without an item and a whole channel without a result are reported with
        // different codes. In both cases there is nothing for the caller to free.
        EXPECT_EQ(t->Get(&out), XFER_ERR_NO_ITEM_HERE);
        EXPECT_EQ(out, nullptr);
    }
    Event_item* out = nullptr;
    EXPECT_EQ(m.Get(&out), XFER_ERR_NO_RESULT);
    EXPECT_EQ(m.Pending_results(), 0u);

    // Not a transfer item: refused and left with the caller.
    Event_item plain;
    LogCapture log(-1, 0);
    EXPECT_EQ(m.Add(&plain), XFER_ERR_NOT_ITEM);
    EXPECT_EQ(m.Accept(&plain), XFER_ERR_NOT_ITEM);
    EXPECT_TRUE(log.Has("Add(): Invalid Transfer_item pointer."));
    EXPECT_TRUE(log.Has("Accept(): Invalid Transfer_item pointer."));
}

// One batch, one result per item: a refused item (already queued) leaves the
// others of the batch going; a batch the manager takes none of (no pull job)
// reports every file and leaves nothing queued.
TEST_F(Channel_test, BatchGivesEachItemItsResult) {
    // Set before the channel is made, because the cache folders are fixed when a transport is
    // constructed. With it the files arrive under their cache names, which are checked below.
    session.params["remote-cache"] = "1";
    DREX_transport_manager& m = Channel(true);
    // Without thread settings there is exactly one transport, in the rest pool, so front() is the
    // one that receives all items of the test.
    DREX_transport* t = m.Transports().front();
    const std::string jid = Launch_push_job(*t);
    std::ofstream(local + "/dir/a.txt") << "a";
    std::ofstream(local + "/dir/b.txt") << "b";
    int deleted = 0;
    auto* a = new Counted_item(1, "/dir/a.txt", 1, &deleted);
    // Same ids, revision and path as the first item, so it is the duplicate. It can live on the
    // stack because a refused item stays with the caller, while the accepted ones must come from
    // the heap.
    Counted_item again(1, "/dir/a.txt", 1, &deleted);
    auto* b = new Counted_item(2, "/dir/b.txt", 1, &deleted);
    std::vector<int> rcs;
    m.Hand_over_batch({a, &again, b}, false, rcs);
    EXPECT_EQ(rcs, (std::vector<int>{0, XFER_ERR_ALREADY_QUEUED, 0}));
    // The refused duplicate is not counted. The counter does not go down when a transfer finishes
    // either: it still reads 2 near the end of the test.
    EXPECT_EQ(session.stats.queued, 2);
    ASSERT_TRUE(recorder.Wait_for(jid, FileStop, 2));
    // The name is source id 1, destination id 2, the revision, the tag "n" for an uncompressed
    // file, and then the path with each slash turned into a semicolon.
    EXPECT_EQ(Remote_file("/remote/~private-tav/1;2;1;n;;dir;a.txt"), "a");
    EXPECT_EQ(Remote_file("/remote/~private-tav/1;2;2;n;;dir;b.txt"), "b");

    Counted_item p1(3, "/dir/a.txt", 1, &deleted);
    Counted_item p2(4, "/dir/b.txt", 1, &deleted);
    {
        LogCapture log(-1, 0);
        // The same result vector is used again. It held three entries and must come back with two,
        // so the call replaces the old contents instead of appending to them.
        m.Hand_over_batch({&p1, &p2}, true, rcs);
        EXPECT_EQ(rcs, (std::vector<int>{XFER_ERR_ADD_FILE, XFER_ERR_ADD_FILE}));
        EXPECT_TRUE(log.Has("Failed to start transfer: /dir/a.txt ("));
        EXPECT_TRUE(log.Has("Failed to start transfer: /dir/b.txt ("));
    }
    EXPECT_EQ(t->Pull_queue_length(), 0u);
    EXPECT_EQ(session.stats.queued, 2);
    EXPECT_EQ(m.Stop(), 0);
}

TEST_F(Channel_test, PushedFileQueuedOnceAndWrittenUnderItsCacheName) {
    session.params["remote-cache"] = "1";
    DREX_transport_manager& m = Channel(true);
    DREX_transport* t = m.Transports().front();
    // Only a push job is launched. The pull attempt further down depends on there being no job for
    // the other direction.
    const std::string jid = Launch_push_job(*t);
    std::ofstream(local + "/dir/f.txt") << "pushed bytes";

    int deleted = 0;
    auto* item = new Counted_item(7, "/dir/f.txt", 12, &deleted);
    ASSERT_EQ(m.Add(item), 0);
    // Checked before the wait for FileStop: the item is counted as soon as Add() returns.
    EXPECT_EQ(t->Push_queue_length(), 1u);
    EXPECT_EQ(session.stats.push_length, 1u);
    EXPECT_EQ(session.stats.queued, 1);
    ASSERT_TRUE(recorder.Wait_for(jid, FileStop));
    EXPECT_EQ(Remote_file("/remote/~private-tav/1;2;7;n;;dir;f.txt"), "pushed bytes");

    // The same rev again: refused, the first stays, the second is the caller's.
    Counted_item again(7, "/dir/f.txt", 12, &deleted);
    {
        LogCapture log(-1, 0);
        // Asked of the transport directly. The first item is still in the queue although its file
        // has finished, and that entry is what the second one collides with.
        EXPECT_EQ(t->Add(&again), XFER_ERR_ALREADY_QUEUED);
        EXPECT_TRUE(
            log.Has("Add: node already in queue [srcrecid=1,dstrecid=2,rev=7,relpath=/dir/f.txt,fullpath=,"
                    "cachepath=,cmtver=0,pcmtver=0,size=12,ferr=0,err=0]"));
    }
    EXPECT_EQ(t->Push_queue_length(), 1u);
    EXPECT_EQ(session.stats.queued, 1);
    EXPECT_EQ(deleted, 0);

    // The same rev in the other direction is another queue; without a pull
    // job the manager refuses the file and the item stays with the caller.
    Counted_item pull(7, "/dir/f.txt", 12, &deleted);
    {
        LogCapture log(-1, 0);
        EXPECT_EQ(m.Accept(&pull), XFER_ERR_ADD_FILE);
        EXPECT_TRUE(log.Has("Failed to start transfer: /dir/f.txt ("));
    }
    EXPECT_EQ(t->Pull_queue_length(), 0u);

    // A stopped channel refuses every new file.
    EXPECT_EQ(m.Stop(), 0);
    // Revision 8 has not been used yet, so the refusal can only come from the stop and not from
    // the duplicate check.
    Counted_item late(8, "/dir/f.txt", 12, &deleted);
    EXPECT_EQ(m.Add(&late), XFER_ERR_STOPPING);
    EXPECT_EQ(deleted, 0);
    // Dropped here instead of in TearDown so that the counter is still in scope. The three refused
    // items are still alive on the stack, so exactly one deletion is expected.
    channel.reset();
    EXPECT_EQ(deleted, 1);  // the queued item went with its transport
}

// The launch ahead of the start (the session opens its snapshot between
// them): each direction's job is launched once, with its options once, and
// the start only waits for what the launch began.
TEST_F(Channel_test, LaunchedAheadTheStartOnlyWaits) {
    DREX_transport_manager& m = Channel(true);
    DREX_transport* t = m.Transports().front();
    // The far ends report to this process's manager as well.
    const uint16_t port = GetInstance(false)->managementPort();
    // After the port come the flags for access, modification and creation time and then the
    // fingerprint. Only the modification time is asked for, so only that option may show up in the
    // text checked below.
    ASSERT_EQ(0, m.Launch(true, port, false, true, false, ""));
    ASSERT_EQ(0, m.Start(true, port, false, true, false, ""));
    EXPECT_EQ(XFER_STATE_RUNNING, t->State(XFER_PUSH));
    EXPECT_EQ(XFER_STATE_RUNNING, t->State(XFER_PULL));
    // The start waits for this side's jobs only; the far ends may report a
    // moment later.
    ASSERT_TRUE(recorder.Wait_for_jobs(SessionStart, 4));
    // The list ends with a null pointer. Each id and the array itself belong to the caller, so the
    // loop frees the strings while it counts them.
    char** ids = GetInstance(false)->GetJobIdList();
    size_t jobs = 0;
    for (char** p = ids; *p; ++p, ++jobs) free(*p);
    free(ids);
    EXPECT_EQ(4u, jobs);  // each direction's job and its far end
    // Launch() and Start() were both given the same settings, yet each option may appear just
    // once; a second pass would repeat the whole group.
    EXPECT_EQ(t->Extra_option_text(), " --subprocess-mode  --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M" +
                                          std::to_string(port) + "\" --preserve-modification-time ");
    EXPECT_EQ(0, m.Stop());
}

// The responder's side of a session whose far end reported before the
// session was made (its launch runs while this side still sets up): the
// start finds the session running instead of waiting for reports that came
// before anyone listened.
TEST_F(Channel_test, ResponderMadeAfterItsFarEndReportedStartsAtOnce) {
    std::unique_ptr<DREX_transport_params> p(Params(false));
    // The messages sent below announce a session for one direction only. With push switched off,
    // the start has nothing else to wait for.
    p->options.push_enabled = false;
    p->start_timeout_ms = 1000;  // without the earlier reports the start fails after this
    // Has the form of the cookie of the transport with index 0. The transport made later can
    // recognise the session only if this text matches its own cookie exactly.
    const std::string cookie = "tavela:mirra-private:" + p->init_session_id;
    // A plain TCP connection to the manager's port plays the far end, so the test decides exactly
    // when its reports arrive.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(GetInstance(false)->managementPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
    std::string messages;
    // INIT introduces the far end and SESSION reports the session as started, so the order
    // matters. The empty line at the end of each block closes the message.
    for (const char* type : {"INIT", "SESSION"})
        messages += std::string("DREXMGR 2\nType: ") + type + "\nUserStr: far-end\nCookie: " + cookie +
                    "\nRemote: Yes\nDirection: Receive\n\n";
    ASSERT_EQ(static_cast<ssize_t>(messages.size()), send(fd, messages.data(), messages.size(), 0));
    // This wait fixes the order the test is about: the manager has handled the session start
    // before any transport exists. The id is not known beforehand, so an event from any job will
    // do.
    const std::string far_end = recorder.Wait_for_any(SessionStart);
    ASSERT_FALSE(far_end.empty());

    // Built by hand because Channel() always makes its own default parameters. release() passes
    // the ownership to the manager.
    channel = std::make_unique<DREX_transport_manager>("1", p.release());
    strategy = new DREX_transport_size_strategy(channel.get(), {});
    channel->Set_strategy(strategy);
    DREX_transport* t = channel->Transports().front();
    // Already running before Start() is called: the transport picked up the existing session while
    // the channel was being set up.
    EXPECT_EQ(XFER_STATE_RUNNING, t->State(XFER_PULL));
    EXPECT_EQ(0, channel->Start(false, 0, false, false, false, ""));
    // The connection is held until the checks are over, so that the far end counts as connected
    // throughout.
    close(fd);
}

TEST_F(Channel_test, PulledFileLandsInTheLocalCache) {
    session.params["local-cache"] = "1";
    DREX_transport_manager& m = Channel(true);
    DREX_transport* t = m.Transports().front();
    const std::string jid = Launch_job(*t, false);
    // The source file goes into the far side's folder, which is reachable here because it lies in
    // the same temporary folder.
    tvcpharness::writeFile(remote_root + "/remote/dir/g.txt", "pulled bytes");

    // From the heap, since a successful Accept() takes the item over. After that the test looks
    // only at events, statistics and files.
    auto* item = new Transfer_item(5, 6, 12, 0, 0, "/dir/g.txt", local + "/dir/g.txt", 12);
    ASSERT_EQ(m.Accept(item), 0);
    ASSERT_TRUE(recorder.Wait_for(jid, FileStop));
    EXPECT_EQ(session.stats.pull_peak, 1u);  // queued once; the job may have taken it at once
    // With the local cache on, the received file is not written to its final path but under its
    // cache name: ids 5 and 6, revision 12, tag "n".
    EXPECT_EQ(tvcpharness::readFile(local + "/~private-tav/5;6;12;n;;dir;g.txt"), "pulled bytes");
}

TEST_F(Channel_test, CompressedPushGoesThroughTheLocalCache) {
    session.params["local-cache"] = "1";
    session.params["remote-cache"] = "1";
    session.params["compression"] = "zlib";
    DREX_transport_manager& m = Channel(true);
    DREX_transport* t = m.Transports().front();
    const std::string jid = Launch_push_job(*t);
    // 5000 equal bytes shrink a great deal under zlib, so the check that the sent file is smaller
    // than the text does not depend on the compression level.
    const std::string text(5000, 'x');
    std::ofstream(local + "/dir/big.txt") << text;

    auto gone = std::make_shared<std::promise<std::string>>();
    std::future<std::string> cachepath = gone->get_future();
    ASSERT_EQ(m.Add(new Cache_path_item(9, "/dir/big.txt", local + "/dir/big.txt", 5000, gone)), 0);
    // The tag is "z" instead of "n", and the same name is used in both cache folders: first for
    // the compressed copy here, then for the file that arrives on the far side.
    const std::string name = "/4;0;9;z;;dir;big.txt";
    ASSERT_TRUE(recorder.Wait_for(jid, FileStop));
    // FileStop does not yet mean that the item has been deleted, so its end is awaited separately.
    // Calling get() without this check could block without a limit.
    ASSERT_EQ(cachepath.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(cachepath.get(), local + "/~private-tav" + name);
    const std::string sent = Remote_file("/remote/~private-tav" + name);
    EXPECT_LT(sent.size(), text.size());
    const std::string back = dir.path() + "/back.txt";
    // The unnamed stream is closed at the end of the statement, so the data is fully on disk
    // before it is decompressed. Comparing the unpacked text proves that the bytes sent are
    // intact, not only smaller.
    std::ofstream(dir.path() + "/sent.z", std::ios::binary) << sent;
    ASSERT_EQ(Sync_decompress_file(dir.path() + "/sent.z", back), 0);
    EXPECT_EQ(tvcpharness::readFile(back), text);

    // A cache folder that cannot be made: nothing compressed, nothing queued.
    std::ofstream(dir.path() + "/blocker") << "";
    session.params["local-cache"] = "1";
    std::unique_ptr<DREX_transport_params> p(Params(true));
    // "blocker" is a regular file, so no folder can be created below it, whatever rights the test
    // runs with.
    p->local_cache_dir = dir.path() + "/blocker/cache";
    std::unique_ptr<DREX_transport> blocked(p->Create_transport());
    // On the stack, as the item is expected to be refused and therefore stays with the caller.
    Transfer_item kept(4, 0, 10, 0, 0, "/dir/big.txt", "", 5000);
    LogCapture log(-1, 0);
    EXPECT_EQ(blocked->Add(&kept), XFER_ERR_CACHE_DIR);
    EXPECT_TRUE(
        log.Has("DREX_transport::Start_file: (): Unable to create local cache " + dir.path() + "/blocker/cache."));
    EXPECT_EQ(blocked->Push_queue_length(), 0u);
}

TEST_F(Channel_test, CompressedCopyTakesTheSourceMetadataAndOutlivesARefusal) {
    session.params["local-cache"] = "1";
    session.params["remote-cache"] = "1";
    session.params["compression"] = "zlib";
    session.params["preserve_modification_time"] = "1";
    raza_init_params init{};
    init.exec_path = "/usr/bin/prog";
    init.docroot = "";
    raza_ctx* ctx = nullptr;
    ASSERT_EQ(raza_provider_create(&ctx, raza_file_provider_init, &init, nullptr), TV_OK);
    OS_fs_provider provider;
    provider.ctx = ctx;
    {
        // The inner block ends before the provider is freed, so the transport, its parameters and
        // this file system are destroyed, in that order, while the context they rest on still
        // exists.
        OS_file_system fs("pair1", local, "~private-tav", "", "", "", "", false, false, 0, 0, 0, provider, nullptr,
                          nullptr, nullptr);
        std::unique_ptr<DREX_transport_params> p(Params(true));
        // Borrowed, not owned. The file system is declared first and so outlives both the
        // parameters and the transport.
        p->file_system = &fs;
        std::unique_ptr<DREX_transport> t(p->Create_transport());
        const std::string source = local + "/dir/old.txt";
        // The stream is closed at the end of this statement. The times must be set after that,
        // since a later write would replace the modification time.
        std::ofstream(source) << std::string(3000, 'y');
        ASSERT_EQ(chmod(source.c_str(), 0640), 0);
        // The first entry is the access time, the second the modification time. The two differ, so
        // the check on the copy would notice if they were swapped.
        const struct timeval times[2] = {{1000000000, 0}, {1200000000, 0}};
        ASSERT_EQ(utimes(source.c_str(), times), 0);

        // No push job: the manager refuses the file after it was compressed.
        Transfer_item item(3, 0, 11, 0, 0, "/dir/old.txt", source, 3000);
        {
            LogCapture log(-1, 0);
            EXPECT_EQ(t->Add(&item), XFER_ERR_ADD_FILE);
            EXPECT_TRUE(log.Has("SYNC FILE COMPRESS file='" + source + "',size=3000,compressed="));
        }
        EXPECT_EQ(t->Push_queue_length(), 0u);
        const std::string copy = local + "/~private-tav/3;0;11;z;;dir;old.txt";
        // The item keeps the path of its compressed copy although the manager refused it, and the
        // copy itself stays on disk.
        EXPECT_EQ(item.cachepath, copy);
        struct stat c {};
        ASSERT_EQ(stat(copy.c_str(), &c), 0);
        // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
        EXPECT_EQ(c.st_mode & 07777, 0640u);
        EXPECT_EQ(c.st_mtime, 1200000000);
        EXPECT_LT(c.st_size, 3000);
    }
    raza_provider_free(&ctx);
}

// A path longer than 100 bytes, leading slash included, is cut and marked with "___". The cut
// never splits a character. Bytes that are not valid UTF-8 become U+FFFD, which is EF BF BD,
// whether the cache is used or not.
TEST(Cache_name, FormsAndCuts) {
    // With the slash put in place of the first letter the path is 150 bytes long. The slash and 99
    // letters fit the limit, so 99 letters remain before the mark.
    const std::string a150(150, 'a');
    // The slash and 97 letters make 98 bytes, so a 2-byte character takes bytes 99 and 100 and a
    // 3-byte one runs to 101; both are dropped. With 96 letters the 2-byte character ends at byte
    // 99 and is kept, and one more letter fits.
    const std::string a98(98, 'a');
    const std::string e_acute = "\xC3\xA9";   // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const struct {
        const char* what;
        uint64_t src, dst, rev;
        std::string tag, relpath;
        // False means the file goes to its real path: the ids and the tag are ignored, and a
        // missing leading slash is added.
        bool cache;
        std::string want;
    } cases[] = {
        {"plain", 12, 34, 56, "n", "/dir/file.txt", true, "/12;34;56;n;;dir;file.txt"},
        {"compressed", 1, 0, 2, "z", "/a", true, "/1;0;2;z;;a"},
        {"no cache keeps the path", 12, 34, 56, "n", "/dir/file.txt", false, "/dir/file.txt"},
        {"no cache adds the slash", 1, 2, 3, "n", "dir/f", false, "/dir/f"},
        {"large numbers", UINT64_MAX, 0, 1, "n", "/x", true, "/18446744073709551615;0;1;n;;x"},
        {"150 ASCII bytes", 1, 2, 3, "n", "/" + a150.substr(1), true, "/1;2;3;n;;" + a150.substr(1, 99) + "___"},
        {"exactly 100 bytes", 1, 2, 3, "n", "/" + std::string(99, 'b'), true, "/1;2;3;n;;" + std::string(99, 'b')},
        {"2-byte char ends at byte 100", 1, 2, 3, "n", "/" + a98.substr(1) + e_acute + "tail", true,
         "/1;2;3;n;;" + a98.substr(1) + "___"},
        {"3-byte char across the cut", 1, 2, 3, "n", "/" + a98.substr(1) + euro + "tail", true,
         "/1;2;3;n;;" + a98.substr(1) + "___"},
        {"char before the cut kept", 1, 2, 3, "n", "/" + a98.substr(2) + e_acute + "zz", true,
         "/1;2;3;n;;" + a98.substr(2) + e_acute + "z___"},
        {"invalid UTF-8", 1, 2, 3, "n", "/bad\xFFname", true, "/1;2;3;n;;bad\xEF\xBF\xBDname"},
        {"invalid UTF-8 without cache", 1, 2, 3, "n", "/bad\xC3", false, "/bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DREX_transport::Cache_name(c.src, c.dst, c.rev, c.tag, c.relpath, c.cache), c.want);
    }
}

// The ids must be plain decimal digits that fill their field and fit 64 bits: 18446744073709551615
// is accepted, one more is refused, and so are signs, empty fields and trailing letters. Leading
// slashes are skipped, and an empty path is allowed.
TEST(Cache_name, SplitReadsNamesBack) {
    const struct {
        std::string name;
        int rc;
        uint64_t src, dst, rev;
        std::string tag, relpath;
    } cases[] = {
        {"12;34;56;n;;dir;file.txt", 0, 12, 34, 56, "n", "/dir/file.txt"},
        {"///12;34;56;z;;a", 0, 12, 34, 56, "z", "/a"},
        {"18446744073709551615;0;1;n;;x", 0, UINT64_MAX, 0, 1, "n", "/x"},
        {"1;2;3;n;", 0, 1, 2, 3, "n", ""},
        {"1;2;3", XFER_ERR_BAD_NAME, 0, 0, 0, "", ""},
        {"12;34;56n;;dir", XFER_ERR_BAD_NAME, 0, 0, 0, "", ""},
        {"1x;2;3;n;;a", XFER_ERR_BAD_NAME, 0, 0, 0, "", ""},
        {"-1;2;3;n;;a", XFER_ERR_BAD_NAME, 0, 0, 0, "", ""},
        {"18446744073709551616;2;3;n;;a", XFER_ERR_BAD_NAME, 0, 0, 0, "", ""},
        {";;;n;;a", XFER_ERR_BAD_NAME, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at zero and empty, and a refused name must leave them reading that
        // way, so no half-parsed ids reach the caller.
        uint64_t src = 0, dst = 0, rev = 0;
        std::string tag, relpath;
        EXPECT_EQ(DREX_transport::Split_cache_name(c.name, src, dst, rev, tag, relpath), c.rc);
        EXPECT_EQ(src, c.src);
        EXPECT_EQ(dst, c.dst);
        EXPECT_EQ(rev, c.rev);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(relpath, c.relpath);
    }
    // What Cache_name makes, Split_cache_name reads back.
    uint64_t src = 0, dst = 0, rev = 0;
    std::string tag, relpath;
    // This works for short paths without a semicolon. A semicolon in a file name reads back as a
    // slash and a cut name has lost its end, which is why received names are also looked up in the
    // records.
    ASSERT_EQ(DREX_transport::Split_cache_name(DREX_transport::Cache_name(5, 6, 7, "z", "/d/e", true), src, dst, rev,
                                               tag, relpath),
              0);
    EXPECT_EQ(relpath, "/d/e");
    EXPECT_EQ(tag, "z");
}

// Only the initiator adds options; the responder ignores the port, the flags and the fingerprint.
// Each preserve option brings its own spaces, so the double spaces between them are part of the
// exact text. An empty fingerprint adds no option.
TEST(Extra_options, InitiatorAndResponder) {
    const struct {
        bool initiator;
        uint16_t port;
        bool atime, mtime, ctime;
        std::string fingerprint, want;
    } cases[] = {
        {false, 40001, true, true, true, "ab:cd", " --subprocess-mode "},
        {true, 40001, false, false, false, "",
         " --subprocess-mode  --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M40001\""},
        {true, 7, true, true, true, "SHA256:xyz",
         " --subprocess-mode  --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M7\" --preserve-access-time  "
         "--preserve-modification-time  --preserve-creation-time  --check-sshfp=SHA256:xyz"},
        {true, 65535, false, true, false, "",
         " --subprocess-mode  --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M65535\" "
         "--preserve-modification-time "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(DREX_transport::Extra_options(c.initiator, c.port, c.atime, c.mtime, c.ctime, c.fingerprint), c.want);
    }
}

// Received names against a real snapshot file: records found by id.
class Received_name_test : public Store_fixture {
protected:
    // The base fixture is set up first, because the store opened here lives in what it prepares.
    void SetUp() override {
        Store_fixture::SetUp();
        db = Opened();
        ASSERT_TRUE(db);
        params.logger_name = "Xfer/2";
        params.init_session_id = "id";
        params.session = &session;
        params.local_dir = "/sync/here";
        params.local_cache_dir = "/sync/here/~private-tav";
        // Stands in for the session's record lookup. The path is written only on success, and the
        // store's own code is returned otherwise, so the caller can pass on why a record was not
        // found.
        params.path_of_local_record = [this](uint64_t id, std::string& path) {
            Sdr out;
            const int rc = db->Select_record(id, 1, out);
            if (rc == 0) path = out.f_meta.path;
            return rc;
        };
    }
    void TearDown() override {
        // These tests do not start a manager themselves, so there may be none to destroy.
        if (CurrentInstance()) Destroy();
    }
    // The store writes the new id into the record it is given, and the tests build received names
    // from that id.
    uint64_t Insert(const std::string& path) {
        Sdr r = Rec(path, SS_SYNCD);
        EXPECT_EQ(0, db->Insert_record(&r));
        return r.record_id;
    }

    Recording_session session;
    DREX_transport_params params;
    std::unique_ptr<Sqlite3_SSDB> db;
};

TEST_F(Received_name_test, CacheNamesResolvedAndContained) {
    session.params["local-cache"] = "1";
    std::unique_ptr<DREX_transport> t(params.Create_transport());
    // In a cache name "a;b.txt" looks the same as file "b.txt" in a folder "a". Only the record of
    // the destination id can tell that the real path is /dir/a;b.txt.
    const uint64_t semi = Insert("/dir/a;b.txt");
    // 130 bytes in all, over the limit for a cache name, so its full path can be recovered only
    // from the record.
    const uint64_t longer = Insert("/deep/" + std::string(120, 'q') + ".txt");
    const std::string cache = "/sync/here/~private-tav/";
    // The "___" at the end marks a cut name. For such a name a record is required, while a whole
    // name without a record, like id 34 below, is simply read back from its text.
    const std::string cut = std::string(60, 'q') + "___";
    const struct {
        std::string what, name;
        int rc;
        std::string relpath;
        std::string log;
    } cases[] = {
        {"no record: the name", cache + "12;34;56;n;;dir;file.txt", 0, "/dir/file.txt", ""},
        {"';' through the record", cache + "9;" + std::to_string(semi) + ";5;n;;dir;a;b.txt", 0, "/dir/a;b.txt",
         "Parsed src_recid=9 dst_recid=" + std::to_string(semi) + " to path=/dir/a;b.txt"},
        {"cut name through the record", cache + "9;" + std::to_string(longer) + ";5;n;;deep;" + cut, 0,
         "/deep/" + std::string(120, 'q') + ".txt", ""},
        {"cut name without a record id", cache + "9;0;5;n;;deep;" + cut, XFER_ERR_NO_RECORD, "",
         "Unable to locate src_recid=9 dst_recid=0 error=45060"},
        {"'..' leaves the folder", cache + "1;0;2;n;;..;..;etc;passwd", XFER_ERR_BAD_NAME, "",
         "Received file name leaves the sync folder: " + cache + "1;0;2;n;;..;..;etc;passwd"},
        {"'..' that stays inside", cache + "1;0;2;n;;a;..;b", 0, "/b", ""},
        {"the folder itself", cache + "1;0;2;n;;", XFER_ERR_BAD_NAME, "", ""},
        {"outside the cache folder", "/elsewhere/~private-tav/1;2;3;n;;x", XFER_ERR_BAD_NAME, "", ""},
        {"too short", cache + "1;2;n;", XFER_ERR_BAD_NAME, "", ""},
        {"shorter than the cache folder", "/sync", XFER_ERR_BAD_NAME, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string relpath, tag;
        uint64_t src = 0, dst = 0, rev = 0;
        LogCapture log(2, 1);
        Debug_level_scope level(1);
        EXPECT_EQ(t->Parse_file_name(c.name, relpath, src, dst, rev, tag), c.rc);
        EXPECT_EQ(relpath, c.relpath);
        // An empty text means that the case makes no claim about the log, not that nothing may be
        // logged.
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Has(c.log)) << log.Text();
        }
    }

    // A cut name whose record is gone: the lookup's code.
    std::string relpath, tag;
    uint64_t src = 0, dst = 0, rev = 0;
    // The ids are filled in although the call fails, so the caller can report which record was
    // missing. The path stays empty, so the cut name cannot be mistaken for a real one.
    const int rc = t->Parse_file_name(cache + "9;999;5;n;;deep;" + cut, relpath, src, dst, rev, tag);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(dst, 999u);
    EXPECT_EQ(relpath, "");
}

// Without a cache folder a received name is the real path below the local folder. Double slashes
// collapse and semicolons are ordinary characters. The folder must match as a whole component:
// /sync/herex merely begins with the same letters and is refused.
TEST_F(Received_name_test, WithoutLocalCacheTheNameIsThePath) {
    session.params["local-cache"] = "0";
    std::unique_ptr<DREX_transport> t(params.Create_transport());
    const struct {
        std::string name;
        int rc;
        std::string relpath;
    } cases[] = {
        {"/sync/here/dir/x.txt", 0, "/dir/x.txt"},
        {"/sync/here//dir//x;y.txt", 0, "/dir/x;y.txt"},
        {"/sync/here/../../etc/passwd", XFER_ERR_BAD_NAME, ""},
        {"/sync/herex/file", XFER_ERR_BAD_NAME, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string relpath, tag = "kept";
        // A real path carries no ids and no tag, so the call must leave the caller's values alone.
        // The start values 1, 2 and 3 make a change visible in the sum of 6.
        uint64_t src = 1, dst = 2, rev = 3;
        EXPECT_EQ(t->Parse_file_name(c.name, relpath, src, dst, rev, tag), c.rc);
        EXPECT_EQ(relpath, c.relpath);
        EXPECT_EQ(src + dst + rev, 6u);  // untouched
        EXPECT_EQ(tag, "kept");
    }
}

// The URL is decoded before the name is split and checked. "%20" therefore becomes a space in the
// path, and "%2E%2E" becomes ".." in time to be refused for leaving the folder.
TEST_F(Received_name_test, NamesReportedAsUrls) {
    session.params["local-cache"] = "1";
    // The part of the URL path that precedes the local folder. It has to match before it is
    // removed, so the same file name under /other is refused.
    params.docroot_prefix = "/docroot";
    std::unique_ptr<DREX_transport> t(params.Create_transport());
    const struct {
        std::string name;
        int rc;
        std::string relpath;
    } cases[] = {
        {"file:///docroot/sync/here/~private-tav/1;0;3;n;;dir;a%20b.txt", 0, "/dir/a b.txt"},
        {"file:///other/sync/here/~private-tav/1;0;3;n;;a", XFER_ERR_BAD_NAME, ""},
        {"file:///docroot/sync/here/~private-tav/1;0;3;n;;%2E%2E;x", XFER_ERR_BAD_NAME, ""},
        {"::not a url", XFER_ERR_BAD_NAME, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string relpath, tag;
        uint64_t src = 0, dst = 0, rev = 0;
        EXPECT_EQ(t->Parse_file_name(c.name, relpath, src, dst, rev, tag), c.rc);
        EXPECT_EQ(relpath, c.relpath);
    }
}

}  // namespace
