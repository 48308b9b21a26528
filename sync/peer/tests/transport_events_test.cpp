// The transfer channel's job events against the real transfer manager: an
// initiator and a responder in one process (they share the manager, as two
// engines on one host share nothing else), the tvcp stand-in's two halves
// moving files between their folders; bare programs speaking DREXMGR for
// events no real program sends on demand; and management replies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "store_fixture.h"
#include "sync_file_helpers.h"
#include "transport_fixture.h"

using namespace transport_test;

namespace {

namespace fs = std::filesystem;

// Waits (generously) until the condition holds.
template <class Condition>
bool Eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Events_test : public Transport_fixture {
protected:
    // An initiator pushing to a responder in this process, both started.
    void Two_sides(bool compressed) {
        two_sided = true;
        session.params["remote-cache"] = "1";
        session.params["local-cache"] = "1";
        if (compressed) session.params["compression"] = "zlib";
        peer_session.params["local-cache"] = "1";
        DREX_transport_manager& responder = Channel(false, false, true);
        DREX_transport_manager& initiator = Channel(true, true, false);
        auto waiting = std::async(std::launch::async, [&responder] { return responder.Start(); });
        ASSERT_EQ(initiator.Start(true, Port(), false, false, false, ""), 0);
        ASSERT_EQ(waiting.get(), 0);
    }
};

TEST_F(Events_test, OnlyOwnCookieAndRoleAreHandled) {
    // A responder follows programs that report as remote with its cookie;
    // an initiator those that report as local.
    const struct {
        const char* what;
        bool initiator;
        const char* cookie;  // null: no Cookie field; "" the transport's own
        const char* remote;
        int state;
    } cases[] = {
        {"responder, own cookie, remote", false, "", "Yes", XFER_STATE_CONNECTING},
        {"responder, own cookie, local", false, "", "No", XFER_STATE_STOPPED},
        {"responder, other cookie", false, "tavela:mirra-private:other", "Yes", XFER_STATE_STOPPED},
        {"responder, no cookie", false, nullptr, "Yes", XFER_STATE_STOPPED},
        {"responder, cookie of transport 1", false, "-1", "Yes", XFER_STATE_STOPPED},
        {"initiator, own cookie, local", true, "", "No", XFER_STATE_CONNECTING},
        {"initiator, own cookie, remote", true, "", "Yes", XFER_STATE_STOPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Channel(c.initiator);
        DREX_transport& t = Transport();
        std::vector<std::pair<std::string, std::string>> fields = {{"Remote", c.remote}, {"Direction", "Receive"}};
        if (c.cookie) {
            const std::string cookie = c.cookie;
            fields.emplace_back("Cookie", cookie.empty()     ? t.Cookie()
                                          : cookie[0] == '-' ? t.Cookie() + cookie
                                                             : cookie);
        }
        LogCapture log(-1, 0);
        Bare_program program(Port(), &counter);
        ASSERT_TRUE(program.Send("INIT", fields));
        EXPECT_EQ(t.State(XFER_PULL), c.state);
        EXPECT_EQ(t.Job_id(XFER_PULL).empty(), c.state == XFER_STATE_STOPPED);
        // Dropped events leave no error line.
        EXPECT_FALSE(log.Has("Drex_mgr_callback")) << log.Text();
        // A clean end, so that no lost connection reaches the next case.
        ASSERT_TRUE(program.Send("DONE", {}));
    }
}

TEST_F(Events_test, PushedFileReachesTheResponderAndItsCopyIsDeleted) {
    Two_sides(true);
    const std::string data(10000, 'a');
    tvcpharness::writeFile(local + "/dir/a.txt", data);
    auto* item = new Transfer_item(11, 22, 33, 4, 5, "/dir/a.txt", local + "/dir/a.txt", 10000);
    ASSERT_EQ(channel->Add(item), 0);
    const std::string copy = local + "/~private-tav/11;22;33;z;;dir;a.txt";

    // The responder's result: its own record ids, paths on its side, the
    // cache copy where the far end wrote it.
    ASSERT_TRUE(Eventually([&] { return peer_channel->Pending_results() == 1; }));
    Event_item* out = nullptr;
    ASSERT_EQ(peer_channel->Get(&out), 0);
    std::unique_ptr<Transfer_item> got(static_cast<Transfer_item*>(out));
    EXPECT_EQ(got->srcrecid, 11);
    EXPECT_EQ(got->dstrecid, 22);
    EXPECT_EQ(got->rev, 33);
    EXPECT_EQ(got->relpath, "/dir/a.txt");
    EXPECT_EQ(got->fullpath, remote + "/dir/a.txt");
    EXPECT_EQ(got->cachepath, remote + "/~private-tav/11;22;33;z;;dir;a.txt");
    EXPECT_EQ(got->ferr, 0u);
    EXPECT_EQ(peer_session.stats.result_length, 0u);  // after the Get

    // What arrived is the compressed copy, byte for byte.
    const std::string packed = remote + "/~private-tav/unpacked";
    ASSERT_EQ(Sync_decompress_file(got->cachepath, packed), 0);
    EXPECT_EQ(tvcpharness::readFile(packed), data);

    // The initiator forgot the item and deleted its compressed copy.
    ASSERT_TRUE(Eventually([&] { return Transport().Push_queue_length() == 0; }));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return files_done == 1 && session.stats.push_length == 0u;
    }));
    // Finished reports of both sides, with their own names. The far end's
    // comes from its own program and may follow the initiator's.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        bool sent = false, received = false;
        for (const Seen_report& r : reports) {
            if (r.event != SYNC_EVENT_FILE_TRANSFER_FINISHED) continue;
            (r.direction == SYNC_DIRECTION_SENT ? sent : received) = true;
        }
        return sent && received;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(files_failed, 0);
    bool sent = false, received = false;
    for (const Seen_report& r : reports) {
        if (r.event != SYNC_EVENT_FILE_TRANSFER_FINISHED) continue;
        if (r.direction == SYNC_DIRECTION_SENT) {
            sent = true;
            EXPECT_EQ(r.file, copy);
            EXPECT_EQ(r.path, "/~private-tav/11;22;33;z;;dir;a.txt");
        } else {
            received = true;
            EXPECT_EQ(r.file, remote + "/dir/a.txt");
            EXPECT_EQ(r.path, "/dir/a.txt");
        }
        EXPECT_EQ(r.cookie, Transport().Cookie());
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(received);
}

// The responder reads a received file's path from its record, once for
// the file's start, its end and both reports; the next transfer of the same
// name asks again, since the record may have moved since.
TEST_F(Events_test, AReceivedFilesRecordIsLookedUpOncePerTransfer) {
    std::mutex asked_mutex;
    std::vector<uint64_t> asked;
    std::string record_path = "/moved/a.txt";
    peer_record_path = [&](uint64_t id, std::string& path) {
        std::lock_guard<std::mutex> hold(asked_mutex);
        asked.push_back(id);
        path = record_path;
        return 0;
    };
    Two_sides(true);
    const std::string data(5000, 'b');
    tvcpharness::writeFile(local + "/dir/a.txt", data);
    auto taken = [&]() -> std::unique_ptr<Transfer_item> {
        if (!Eventually([&] { return peer_channel->Pending_results() == 1; })) return nullptr;
        Event_item* out = nullptr;
        if (peer_channel->Get(&out) != 0) return nullptr;
        return std::unique_ptr<Transfer_item>(static_cast<Transfer_item*>(out));
    };
    auto received_reports = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> paths;
        for (const Seen_report& r : reports)
            if (r.direction != SYNC_DIRECTION_SENT &&
                (r.event == SYNC_EVENT_FILE_TRANSFER_START || r.event == SYNC_EVENT_FILE_TRANSFER_FINISHED))
                paths.push_back(r.path);
        return paths;
    };

    ASSERT_EQ(channel->Add(new Transfer_item(11, 22, 33, 4, 5, "/dir/a.txt", local + "/dir/a.txt", 5000)), 0);
    std::unique_ptr<Transfer_item> first = taken();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->relpath, "/moved/a.txt");
    ASSERT_TRUE(Eventually([&] { return received_reports().size() == 2; }));
    EXPECT_EQ(received_reports(), (std::vector<std::string>{"/moved/a.txt", "/moved/a.txt"}));
    {
        std::lock_guard<std::mutex> hold(asked_mutex);
        EXPECT_EQ(asked, std::vector<uint64_t>{22});
        record_path = "/again/a.txt";
    }
    // The sender's end of the first transfer can come after the receiver's;
    // until it does, the same rev is still queued.
    ASSERT_TRUE(Eventually([&] { return Transport().Push_queue_length() == 0; }));

    // The same record and name once more: a fresh look-up.
    ASSERT_EQ(channel->Add(new Transfer_item(11, 22, 33, 4, 5, "/dir/a.txt", local + "/dir/a.txt", 5000)), 0);
    std::unique_ptr<Transfer_item> second = taken();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->relpath, "/again/a.txt");
    ASSERT_TRUE(Eventually([&] { return Transport().Push_queue_length() == 0; }));
    std::lock_guard<std::mutex> hold(asked_mutex);
    EXPECT_EQ(asked, (std::vector<uint64_t>{22, 22}));
}

TEST_F(Events_test, FailedPushStillDeletesTheCopyAndReachesTheResponderWithItsError) {
    Two_sides(true);
    // The responder's cache folder cannot be made: a file holds its name.
    fs::remove_all(remote + "/~private-tav");
    tvcpharness::writeFile(remote + "/~private-tav", "in the way");
    tvcpharness::writeFile(local + "/dir/b.txt", "bbbb");
    ASSERT_EQ(channel->Add(new Transfer_item(1, 2, 3, 0, 0, "/dir/b.txt", local + "/dir/b.txt", 4)), 0);
    ASSERT_TRUE(Eventually([&] { return peer_channel->Pending_results() == 1; }));
    Event_item* out = nullptr;
    ASSERT_EQ(peer_channel->Get(&out), 0);
    std::unique_ptr<Transfer_item> got(static_cast<Transfer_item*>(out));
    EXPECT_NE(got->ferr, 0u);
    EXPECT_EQ(got->relpath, "/dir/b.txt");

    ASSERT_TRUE(Eventually([&] { return Transport().Push_queue_length() == 0; }));
    EXPECT_FALSE(fs::exists(local + "/~private-tav/1;2;3;z;;dir;b.txt"));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return files_failed == 1;
    }));
}

TEST_F(Events_test, PulledFilesReachTheInitiatorsResults) {
    // With a local cache the file lands under its cache name and is found
    // again by its rev; without one it lands in place and is found by its
    // path. A file missing on the far side comes back with its error.
    const struct {
        const char* local_cache;
        std::string cachepath;
    } cases[] = {
        {"1", local + "/~private-tav/8;7;9;n;;dir;p.txt"},
        {"0", local + "/dir/p.txt"},
    };
    tvcpharness::writeFile(remote + "/dir/p.txt", "pulled bytes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_cache);
        two_sided = true;
        session.params["local-cache"] = c.local_cache;
        session.params["remote-cache"] = "1";
        DREX_transport_manager& responder = Channel(false, true, false);
        DREX_transport_manager& initiator = Channel(true, false, true);
        auto waiting = std::async(std::launch::async, [&responder] { return responder.Start(); });
        ASSERT_EQ(initiator.Start(true, Port(), false, false, false, ""), 0);
        ASSERT_EQ(waiting.get(), 0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            files_done = files_failed = 0;
            reports.clear();
        }

        ASSERT_EQ(initiator.Accept(new Transfer_item(8, 7, 9, 0, 0, "/dir/p.txt", local + "/dir/p.txt", 12)), 0);
        ASSERT_EQ(initiator.Accept(new Transfer_item(8, 7, 10, 0, 0, "/dir/gone.txt", local + "/dir/gone.txt", 1)), 0);
        ASSERT_TRUE(Eventually([&] { return initiator.Pending_results() == 2; }));
        EXPECT_EQ(Transport().Pull_queue_length(), 0u);
        // The statistics and counts follow each result.
        EXPECT_TRUE(Eventually([&] { return session.stats.result_length == 2u && session.stats.pull_length == 0u; }));
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return files_done == 1 && files_failed == 1;
        }));
        for (int i = 0; i < 2; ++i) {
            Event_item* out = nullptr;
            ASSERT_EQ(initiator.Get(&out), 0);
            std::unique_ptr<Transfer_item> got(static_cast<Transfer_item*>(out));
            if (got->rev == 9) {
                EXPECT_EQ(got->ferr, 0u);
                EXPECT_EQ(got->cachepath, c.cachepath);
                EXPECT_EQ(tvcpharness::readFile(got->cachepath), "pulled bytes");
            } else {
                EXPECT_EQ(got->rev, 10);
                EXPECT_NE(got->ferr, 0u);
            }
        }
        // The responder's far end handed nothing to its result queue.
        EXPECT_EQ(responder.Pending_results(), 0u);
        // Start, progress or not, and the end of each file on each side (the
        // far end's reports come from its own program, and may follow the
        // initiator's results).
        auto count = [&](int32_t event) {
            std::lock_guard<std::mutex> lock(mutex);
            size_t n = 0;
            for (const Seen_report& r : reports) n += r.event == event;
            return n;
        };
        EXPECT_TRUE(Eventually([&] { return count(SYNC_EVENT_FILE_TRANSFER_FINISHED) >= 4u; }));
        EXPECT_GE(count(SYNC_EVENT_FILE_TRANSFER_START), 1u);
        EXPECT_EQ(count(SYNC_EVENT_FILE_TRANSFER_FINISHED), 4u);
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(files_done, 1);
            EXPECT_EQ(files_failed, 1);
        }
        // Stopped without the fixture's lock, which the channels' reports take.
        EXPECT_EQ(0, initiator.Stop());
        EXPECT_EQ(0, responder.Stop());
        fs::remove(local + "/dir/p.txt");
    }
}

TEST_F(Events_test, FileEndingBeforeAcceptReturnsIsFound) {
    // The end of a file may reach the channel before Accept has returned: a
    // missing source fails at once. Here the start is held (in the
    // statistics call that follows it) until the result is in; the file
    // must be in the queue by then, or its end is dropped and it waits
    // forever.
    two_sided = true;
    session.params["local-cache"] = "1";
    session.params["remote-cache"] = "1";
    DREX_transport_manager& responder = Channel(false, true, false);
    DREX_transport_manager& initiator = Channel(true, false, true);
    auto waiting = std::async(std::launch::async, [&responder] { return responder.Start(); });
    ASSERT_EQ(initiator.Start(true, Port(), false, false, false, ""), 0);
    ASSERT_EQ(waiting.get(), 0);
    session.stats.on_file_queued = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (initiator.Pending_results() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ASSERT_EQ(initiator.Accept(new Transfer_item(8, 7, 9, 0, 0, "/dir/gone.txt", local + "/dir/gone.txt", 1)), 0);
    session.stats.on_file_queued = nullptr;
    EXPECT_TRUE(Eventually([&] { return initiator.Pending_results() == 1; }));
    EXPECT_EQ(Transport().Pull_queue_length(), 0u);
    Event_item* out = nullptr;
    ASSERT_EQ(initiator.Get(&out), 0);
    std::unique_ptr<Transfer_item> got(static_cast<Transfer_item*>(out));
    EXPECT_EQ(got->rev, 9);
    EXPECT_NE(got->ferr, 0u);
    EXPECT_EQ(0, initiator.Stop());
    EXPECT_EQ(0, responder.Stop());
}

TEST_F(Events_test, FileThatEndsBeforeItsAddReturnsIsStillFound) {
    // A small file can be moved and reported done on the manager's thread
    // before the adding thread is back from starting it. The test holds the
    // adding thread right after the program was told of the file, until the
    // file's end was handled (or a bound passed): its end still finds the
    // queued item, and the file is counted, reported and handed on.
    constexpr auto kHold = std::chrono::seconds(10);
    tvcpharness::writeFile(local + "/dir/push.txt", "pushed bytes");
    tvcpharness::writeFile(remote + "/dir/pull.txt", "pulled bytes");
    for (const bool push : {true, false}) {
        SCOPED_TRACE(push ? "push" : "pull");
        two_sided = true;
        session.params["local-cache"] = "1";
        session.params["remote-cache"] = "1";
        peer_session.params["local-cache"] = "1";
        DREX_transport_manager& responder = Channel(false, !push, push);
        DREX_transport_manager& initiator = Channel(true, push, !push);
        auto waiting = std::async(std::launch::async, [&responder] { return responder.Start(); });
        ASSERT_EQ(initiator.Start(true, Port(), false, false, false, ""), 0);
        ASSERT_EQ(waiting.get(), 0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            files_done = files_failed = 0;
            reports.clear();
        }
        auto ended = [&] {
            if (!push) return session.stats.result_length == 1u;
            std::lock_guard<std::mutex> lock(mutex);
            return files_done == 1;
        };
        session.stats.on_file_queued = [&] {
            const auto until = std::chrono::steady_clock::now() + kHold;
            while (!ended() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        if (push)
            ASSERT_EQ(initiator.Add(new Transfer_item(1, 2, 3, 0, 0, "/dir/push.txt", local + "/dir/push.txt", 12)), 0);
        else
            ASSERT_EQ(initiator.Accept(new Transfer_item(4, 5, 6, 0, 0, "/dir/pull.txt", local + "/dir/pull.txt", 12)),
                      0);
        session.stats.on_file_queued = nullptr;
        EXPECT_TRUE(ended());
        EXPECT_EQ(Transport().Push_queue_length(), 0u);
        EXPECT_EQ(Transport().Pull_queue_length(), 0u);
        if (push) {
            // The far side got it, and the initiator reported its end.
            EXPECT_TRUE(Eventually([&] { return peer_channel->Pending_results() == 1; }));
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(files_failed, 0);
            size_t ends = 0;
            for (const Seen_report& r : reports)
                ends += r.event == SYNC_EVENT_FILE_TRANSFER_FINISHED && r.direction == SYNC_DIRECTION_SENT;
            EXPECT_EQ(ends, 1u);
        } else {
            // The pulled file reached the initiator's results.
            ASSERT_EQ(initiator.Pending_results(), 1u);
            Event_item* out = nullptr;
            ASSERT_EQ(initiator.Get(&out), 0);
            std::unique_ptr<Transfer_item> got(static_cast<Transfer_item*>(out));
            EXPECT_EQ(got->rev, 6);
            EXPECT_EQ(got->ferr, 0u);
            EXPECT_EQ(tvcpharness::readFile(got->cachepath), "pulled bytes");
        }
        EXPECT_EQ(0, initiator.Stop());
        EXPECT_EQ(0, responder.Stop());
    }
}

TEST_F(Events_test, ReceivedNamesThatCannotBeReadBackAreDropped) {
    peer_session.params["local-cache"] = "1";
    two_sided = true;
    Channel(false, true, false);
    DREX_transport& t = Peer_transport();
    const std::string cache = remote + "/~private-tav/";
    const struct {
        const char* what;
        std::string name;
        const char* log;  // null: reaches the result queue
    } cases[] = {
        {"outside the cache", local + "/x.txt", "Internal error: unrecognized file: "},
        {"not a cache name", cache + "plain.txt", "Internal error: unrecognized file: "},
        {"cut name without a record", cache + "5;0;6;n;;" + std::string(20, 'q') + "___",
         "Unable to locate src_recid=5 dst_recid=0 error=45060"},
        {"climbs out", cache + "5;0;6;n;;..;..;etc;passwd", "Received file name leaves the sync folder: "},
        {"a good one", cache + "5;0;6;n;;ok.txt", nullptr},
    };
    Bare_program far(Port(), &counter);
    ASSERT_TRUE(far.Send("INIT", {{"Cookie", t.Cookie()}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(-1, 0);
        ASSERT_TRUE(far.Send("STOP", {{"File", c.name}, {"Size", "3"}, {"Written", "3"}}));
        EXPECT_EQ(peer_channel->Pending_results(), c.log ? 0u : 1u);
        if (c.log) {
            EXPECT_TRUE(log.Has(c.log)) << log.Text();
        }
    }
    Event_item* out = nullptr;
    ASSERT_EQ(peer_channel->Get(&out), 0);
    std::unique_ptr<Transfer_item> got(static_cast<Transfer_item*>(out));
    EXPECT_EQ(got->relpath, "/ok.txt");
    EXPECT_EQ(got->size, 3);
    EXPECT_EQ(got->ferr, 0u);

    // A failure without a code of its own still reads as a failure.
    ASSERT_TRUE(far.Send("FILEERROR", {{"File", cache + "5;0;7;n;;bad.txt"}}));
    ASSERT_EQ(peer_channel->Get(&out), 0);
    got.reset(static_cast<Transfer_item*>(out));
    EXPECT_EQ(got->ferr, static_cast<uint32_t>(XFER_ERR_SESSION));
    ASSERT_TRUE(far.Send("FILEERROR", {{"File", cache + "5;0;8;n;;bad.txt"}, {"Code", "36"}, {"Description", "no"}}));
    ASSERT_EQ(peer_channel->Get(&out), 0);
    got.reset(static_cast<Transfer_item*>(out));
    EXPECT_EQ(got->ferr, 36u);
}

TEST_F(Events_test, ManagementReplies) {
    Channel(true, true, false);
    const struct {
        const char* what;
        std::string text;
        int rc;
        size_t terms;
    } cases[] = {
        {"cancel", "DREXMGR 2\nType: CANCEL\n\n", 0, 1},
        {"cancel stops before the next", "DREXMGR 2\r\nType: CANCEL\r\n\r\nDREXMGR 2\nType: RATE\nRate: 1x\n\n", 0, 1},
        {"bad rate", "DREXMGR 2\nType: RATE\nRate: 1x\n\n", 0xB004, 0},
        {"unreadable", "DREXMGR 4\nType: RATE\n\n", 0xB004, 0},
        {"other commands", "DREXMGR 2\nType: NOP\n\n\n\nDREXMGR 2\nType: STATS\n\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session.terms.clear();
        LogCapture log(-1, 0);
        EXPECT_EQ(channel->Process_host_message(c.text.data(), c.text.size(), true), c.rc);
        ASSERT_EQ(session.terms.size(), c.terms);
        if (c.terms) {
            EXPECT_EQ(session.terms[0].first, 0xB012);
            EXPECT_EQ(session.terms[0].second, "Session terminated by user");
        }
        if (c.rc) {
            EXPECT_TRUE(log.Has("Process_host_message(): Transfer session 0 is unable to process the message."));
        }
    }
}

TEST_F(Events_test, RateReplyReachesTheRunningJob) {
    DREX_transport_manager& m = Channel(true, true, false);
    ASSERT_EQ(m.Start(true, Port(), false, false, false, ""), 0);
    const std::string jid = Transport().Job_id(XFER_PUSH);
    const std::string rate = "DREXMGR 2\nType: RATE\nRate: 5000\nAdaptive: Trickle\n\n";
    EXPECT_EQ(m.Process_host_message(rate.data(), rate.size(), true), 0);
    // The program echoes it as a NOTIFICATION: a rate change report.
    ASSERT_TRUE(Eventually([&] { return reporter.Queue_length() >= 1; }));
    EXPECT_EQ(0, m.Stop());
    tvcpharness::Record r = tvcpharness::waitForRecord(tvcp.recordPath(jid));
    bool seen = false;
    for (const std::string& message : r.received)
        if (message.find("Type: RATE") != std::string::npos && message.find("Rate: 5000") != std::string::npos)
            seen = true;
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

TEST_F(Events_test, FileReportNamesAndFigures) {
    // The names a report carries on each side, with plain paths and with
    // names reported as URLs below a docroot.
    session.params["local-cache"] = "1";
    const struct {
        const char* what;
        std::string docroot;
        bool is_pull;
        std::string name, filename_abs, filename;
    } cases[] = {
        {"received, plain", "", true, local + "/~private-tav/1;2;3;n;;d;f.txt", local + "/d/f.txt", "/d/f.txt"},
        {"received, url", "/root", true, "file:///root" + local + "/~private-tav/1;2;3;n;;d;f.txt",
         "file:///root" + local + "/~private-tav/1;2;3;n;;d;f.txt", local + "/d/f.txt"},
        {"sent, plain", "", false, local + "/d/f.txt", local + "/d/f.txt", "/d/f.txt"},
        {"sent, docroot", "/root", false, "/root" + local + "/d/f.txt", "/root" + local + "/d/f.txt", "/d/f.txt"},
        {"received, unreadable", "", true, "/elsewhere/x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DREX_transport_params> p(Params(true, true, true));
        p->docroot_prefix = c.docroot;
        std::unique_ptr<DREX_transport> t(p->Create_transport());
        std::string name = c.name, cookie = t->Cookie(), user = "alice", error = "disk full";
        FileStats file;
        file.fileName = &name[0];
        file.fileState = 2;
        file.size = 100;
        file.written = 60;
        file.bytesCont = 5;
        file.startByte = 10;
        file.errorCode = 36;
        file.errorText = &error[0];
        JobStats job;
        job.cookie = &cookie[0];
        job.user = &user[0];
        job.direction = c.is_pull ? 2 : 1;
        job.bytesWritten = 1000;
        job.transferBytes = 900;
        job.elapsedMs = 77;
        job.delay = 3;
        job.lostBytes = 4;
        std::unique_ptr<Xfer_file_report> r = t->Make_file_report(file, job, c.is_pull);
        if (c.filename_abs.empty()) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->filename_abs, c.filename_abs);
        EXPECT_EQ(r->filename, c.filename);
        std::unique_ptr<Sync_file_xfer_stats, void (*)(Sync_file_xfer_stats*)> x(
            r->To_xfer_stats(), [](Sync_file_xfer_stats* s) {
                for (char* text : {s->file, s->path, s->text1, s->text2, s->text3, s->error_text}) free(text);
                delete s;
            });
        EXPECT_STREQ(x->file, c.filename_abs.c_str());
        EXPECT_STREQ(x->path, c.filename.c_str());
        EXPECT_EQ(x->direction, c.is_pull ? 2 : 1);
        EXPECT_EQ(x->size, 100u);
        EXPECT_EQ(x->written, 60u);
        EXPECT_EQ(x->figure1, 5u);
        EXPECT_EQ(x->figure2, 10u);
        EXPECT_EQ(x->total_written, 1000u);
        EXPECT_EQ(x->total_transferred, 900u);
        EXPECT_EQ(x->elapsed, 77u);
        EXPECT_STREQ(x->text1, cookie.c_str());
        EXPECT_STREQ(x->text3, "alice");
        EXPECT_EQ(x->delay, 3u);
        EXPECT_EQ(x->lost, 4u);
        EXPECT_EQ(x->error_code, 36);
        EXPECT_STREQ(x->error_text, "disk full");
    }
}

}  // namespace
