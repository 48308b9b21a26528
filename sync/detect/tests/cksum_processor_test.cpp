// The checksum processor over real files in a temporary pair: the
// checksum setting table, full and sparse digests compared with the system's
// sha1sum and md5sum, the sampled pieces of a 100 MiB file, the substitute
// checksum, the file errors (a locked file through the open seam), the
// access time put back, the processor's own thread and pool, and a
// processor that outlives its session until its last job ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "algo_harness.h"
#include "cksum_processor.h"
#include "cool_off.h"
#include "sync_engine.h"
#include "sync_file_helpers.h"
#include "sync_validate.h"
#include "thread_pool.h"

using Tavela::Testing::Algo_harness;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t SPARSE_LIMIT = 5 * MiB;
constexpr uint64_t PIECE = 65536;

// Restores the engine-wide checksum-off switch.
struct Checksum_switch {
    uint8_t saved = Sync_no_checksum;
    ~Checksum_switch() { Sync_no_checksum = saved; }
};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The first word a shell command prints, upper-cased.
std::string Tool(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char buf[256] = {};
    const bool read = fgets(buf, sizeof buf, pipe) != nullptr;
    pclose(pipe);
    if (!read) return "";
    std::string line = buf;
    return Upper(line.substr(0, line.find(' ')));
}

// A file of the size with a byte pattern that differs from piece to piece.
void Write_pattern(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(PIECE);
    for (uint64_t at = 0; at < size; at += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((at / 7 + i * 31) & 0xff);
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - at)));
    }
}

void Poke(const std::string& path, uint64_t offset, char value) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, pwrite(fd, &value, 1, static_cast<off_t>(offset)));
    close(fd);
}

char Peek(const std::string& path, uint64_t offset) {
    char value = 0;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    if (pread(fd, &value, 1, static_cast<off_t>(offset)) != 1) value = 0;
    close(fd);
    return value;
}

// One checksum computed the way the processor's pool job does.
struct Result {
    std::string checksum;
    int32_t error = 0;
};
Result Compute(Algo_harness& h, Cksum_processor* p, const std::string& path) {
    OS_file_system_node* node = h.Fs().Find_node(path);
    if (!node) return {"", -1};
    p->Do_cksum(new Sync_cool_off_item(nullptr, node, 0));
    Event_item* out = nullptr;
    if (p->Get_next(&out) != 0 || out != node) return {"", -2};
    Result r{node->checksum, node->file_error};
    EXPECT_EQ(EVI_CKSUM_RDY, node->place);
    h.Fs().Release_node(node);
    return r;
}

struct Processor_deleter {
    void operator()(Cksum_processor* p) const { p->Release(); }
};
using Processor = std::unique_ptr<Cksum_processor, Processor_deleter>;

}  // namespace

TEST(Cksum_processor, ChecksumSettingTable) {
    Checksum_switch keep;
    struct Case {
        const char* spec;
        int algorithm, type;
        bool switch_on;
    } cases[] = {
        {"SHA1-SPARSE", 1, 1, false}, {"sha1", 1, 2, false}, {"md5", 3, 2, false},    {"MD5-Sparse", 3, 1, false},
        {"md4", 2, 2, false},         {"NONE", 4, 3, true},  {"sha256", 1, 2, false}, {"", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Sync_no_checksum = 0;
        LogCapture log;
        Processor p(new Cksum_processor("Cksmer/1", c.spec, nullptr));
        EXPECT_EQ(c.algorithm, p->Algorithm());
        EXPECT_EQ(c.type, p->Type());
        EXPECT_EQ(c.switch_on, Sync_no_checksum == 1);
        EXPECT_EQ(1, p->Count());
        // Only a name peers do not know is warned about, once.
        EXPECT_EQ(std::string(c.spec) == "sha256" ? 1 : 0, log.Count("is not supported")) << log.Text();
    }
}

TEST(Cksum_processor, FullDigestsEqualTheSystemTools) {
    Sync_no_checksum = 0;
    Algo_harness h({"harness.log=0"});
    const std::string file = h.Local_dir() + "/f";
    Write_pattern(file, 3 * MiB + 17);
    EXPECT_EQ(Tool("sha1sum '" + file + "'"), h.Checksum("/f", "sha1"));
    EXPECT_EQ(Tool("md5sum '" + file + "'"), h.Checksum("/f", "md5"));
    // An unknown name is SHA-1 of the whole file, as the peer computes it.
    EXPECT_EQ(Tool("sha1sum '" + file + "'"), h.Checksum("/f", "sha256"));
    // Below the sparse limit a sparse checksum reads everything.
    EXPECT_EQ(Tool("sha1sum '" + file + "'"), h.Checksum("/f", "sha1-sparse"));
    // Checksums off: the substitute of size (and, when kept, time), as a
    // session without checksums records it; the file is not read.
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    const bool with_time = h.Session().Get_param("preserve_modification_time") == "1";
    EXPECT_EQ(Cksum_processor::Substitute_checksum(static_cast<uint64_t>(st.st_size), with_time ? st.st_mtime : 0),
              h.Checksum("/f", "none"));
    EXPECT_EQ(0, Sync_no_checksum);  // the switch is the call's only
}

TEST(Cksum_processor, AnEmptyFileGetsTheDigestOfNoData) {
    Algo_harness h({"harness.log=0"});
    h.Write("/empty", "");
    EXPECT_EQ("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", h.Checksum("/empty", "sha1-sparse"));
    EXPECT_EQ("D41D8CD98F00B204E9800998ECF8427E", h.Checksum("/empty", "md5"));
    // MD4 needs the TLS library's legacy provider.
    if (Sync_digest_by_index(0))
        EXPECT_EQ("31D6CFE0D16AE931B73C59D7E0C089C0", h.Checksum("/empty", "md4"));
    else
        EXPECT_EQ("", h.Checksum("/empty", "md4"));
}

TEST(Cksum_processor, OneByteOverTheSparseLimitDigestsTheFirstFiveMiB) {
    Algo_harness h({"harness.log=0"});
    const std::string exact = h.Local_dir() + "/exact";
    const std::string over = h.Local_dir() + "/over";
    Write_pattern(exact, SPARSE_LIMIT);
    Write_pattern(over, SPARSE_LIMIT + 1);
    EXPECT_EQ(Tool("sha1sum '" + exact + "'"), h.Checksum("/exact", "sha1-sparse"));
    const std::string head = Tool("head -c 5242880 '" + over + "' | sha1sum");
    EXPECT_EQ(head, h.Checksum("/over", "sha1-sparse"));
    EXPECT_NE(Tool("sha1sum '" + over + "'"), head);
}

TEST(Cksum_processor, A100MiBFileIsSampledAs80PiecesAndItsTailIsNotRead) {
    Algo_harness h({"harness.log=0"});
    const std::string file = h.Local_dir() + "/big";
    const uint64_t size = 100 * MiB;
    Write_pattern(file, size);
    const uint64_t skip = (size - SPARSE_LIMIT) / 79;
    // The 80 pieces, digested here piece by piece.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(1, EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr));
    std::vector<char> piece(PIECE);
    std::ifstream in(file, std::ios::binary);
    for (uint64_t k = 0; k < 80; ++k) {
        in.seekg(static_cast<std::streamoff>(k * (PIECE + skip)));
        in.read(piece.data(), PIECE);
        ASSERT_EQ(static_cast<std::streamsize>(PIECE), in.gcount());
        EVP_DigestUpdate(ctx, piece.data(), PIECE);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::string expected;
    char hex[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        expected += hex;
    }
    const std::string sampled = h.Checksum("/big", "sha1-sparse");
    EXPECT_EQ(expected, sampled);
    const uint64_t last_end = 79 * (PIECE + skip) + PIECE;
    ASSERT_LT(last_end, size);

    // Kept on purpose: an edit outside the pieces goes unseen.
    struct Edit {
        const char* what;
        uint64_t offset;
        bool seen;
    } edits[] = {{"last byte", size - 1, false}, {"between pieces", PIECE + skip / 2, false}, {"byte 0", 0, true}};
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        const char old = Peek(file, e.offset);
        Poke(file, e.offset, static_cast<char>(old ^ 0x5a));
        EXPECT_EQ(e.seen, h.Checksum("/big", "sha1-sparse") != sampled);
        Poke(file, e.offset, old);
    }
}

TEST(Cksum_processor, FileErrorsMapToTheNodesErrorCodes) {
    Algo_harness h({"harness.log=0"});
    h.Write("/f", "abc");
    Processor p(new Cksum_processor("Cksmer/1", "sha1", &h.Session()));
    // A real vanished file.
    OS_file_system_node* node = h.Fs().Find_node("f");
    ASSERT_NE(nullptr, node);
    ASSERT_EQ(0, unlink((h.Local_dir() + "/f").c_str()));
    p->Do_cksum(new Sync_cool_off_item(nullptr, node, 0));
    Event_item* out = nullptr;
    ASSERT_EQ(0, p->Get_next(&out));
    EXPECT_EQ(SYNC_FILE_INVALID_PATH, node->file_error);
    EXPECT_EQ("", node->checksum);
    h.Fs().Release_node(node);

    // The codes the runtime's open gives, through the seam: this system has
    // no sharing violations and the tests may run with every access right.
    h.Write("/f", "abc");
    struct Case {
        tv_err_t open_code;
        int32_t error;
    } cases[] = {{TV_EPERM, 4}, {TV_EACCES, 4}, {TV_ENOENT, 2}, {TV_ESRCH, 2}, {32, 5}, {TV_EIO, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open_code);
        p->Set_open_function([&](const std::string&, tv_handle*, int) { return c.open_code; });
        const Result r = Compute(h, p.get(), "f");
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ("", r.checksum);
    }
}

TEST(Cksum_processor, ANodeArrivingWithAnErrorPassesThroughUnread) {
    Algo_harness h({"harness.log=0"});
    h.Write("/f", "abc");
    Processor p(new Cksum_processor("Cksmer/1", "sha1", nullptr));
    bool opened = false;
    p->Set_open_function([&](const std::string&, tv_handle*, int) {
        opened = true;
        return TV_EIO;
    });
    OS_file_system_node* node = h.Fs().Find_node("f");
    node->file_error = SYNC_FILE_COOLOFF_MAX_TIME;
    p->Do_cksum(new Sync_cool_off_item(nullptr, node, 0));
    Event_item* out = nullptr;
    ASSERT_EQ(0, p->Get_next(&out));
    EXPECT_FALSE(opened);
    EXPECT_EQ(SYNC_FILE_COOLOFF_MAX_TIME, node->file_error);
    EXPECT_EQ(EVI_CKSUM_RDY, node->place);
    h.Fs().Release_node(node);
    // Nothing more, and a foreign item is dropped.
    EXPECT_EQ(Cksum_processor::ERR_EMPTY, p->Get_next(&out));
    EXPECT_EQ(nullptr, out);
    p->Do_cksum(new Event_item(EVI_OUTQ));
    EXPECT_EQ(0u, p->Done_count());
}

TEST(Cksum_processor, TheSubstituteChecksumWithAndWithoutTheModificationTime) {
    Checksum_switch keep;
    Algo_harness h({"harness.log=0"});
    h.Write("/f", "0123456789");
    const int64_t mtime = 1600000000;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (h.Local_dir() + "/f").c_str(), times, 0));
    struct Case {
        const char* preserve;
        const char* expected;
        tv_err_t open_code;
        int32_t error;
    } cases[] = {{"1", "00000000000000100000001600000000", 0, 0},
                 {"0", "00000000000000100000000000000000", 0, 0},
                 // The test open finds the file locked by another process.
                 {"0", "00000000000000100000000000000000", 32, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preserve);
        h.Session().params["preserve_modification_time"] = c.preserve;
        Processor p(new Cksum_processor("Cksmer/1", "none", &h.Session()));
        ASSERT_EQ(1, Sync_no_checksum);
        p->Set_open_function([&](const std::string& path, tv_handle* handle, int flags) {
            return c.open_code ? c.open_code : tv_file_open(path.c_str(), handle, flags);
        });
        OS_file_system_node* node = h.Fs().Find_node("f");
        ASSERT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, node, 0)));
        EXPECT_EQ(1u, p->Done_count());
        EXPECT_EQ(0u, p->Pending_count());
        Event_item* out = nullptr;
        ASSERT_EQ(0, p->Get_next(&out));
        EXPECT_EQ(c.expected, node->checksum);
        EXPECT_EQ(32u, node->checksum.size());
        EXPECT_EQ(c.error, node->file_error);
        h.Fs().Release_node(node);
    }
}

TEST(Cksum_processor, ReadingForTheChecksumLeavesTheAccessTimeAsItWas) {
    Algo_harness h({"harness.log=0"});
    const std::string file = h.Local_dir() + "/f";
    Write_pattern(file, 100000);
    // An access time older than the modification time: any atime policy
    // of the mount updates it on a read.
    const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    for (const char* preserve : {"1", "0"}) {
        SCOPED_TRACE(preserve);
        ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
        h.Session().params["preserve_access_time"] = preserve;
        Processor p(new Cksum_processor("Cksmer/1", "sha1", &h.Session()));
        EXPECT_EQ(0, Compute(h, p.get(), "f").error);
        struct stat st {};
        ASSERT_EQ(0, stat(file.c_str(), &st));
        if (std::string(preserve) == "1") {
            EXPECT_EQ(1500000000, st.st_atime);
        }
        EXPECT_EQ(1600000000, st.st_mtime);
    }
}

namespace {

// Reports the destruction of the processor.
class Watched_processor : public Cksum_processor {
public:
    Watched_processor(Sync_session_base* session, std::atomic<bool>* gone_)
        : Cksum_processor("Cksmer/9", "sha1", session), gone(gone_) {}
    ~Watched_processor() override { *gone = true; }
    std::atomic<bool>* gone;
};

// Holds a checksum job inside its file open until released, so a test
// knows the job is out and decides when it may go on.
class Open_gate {
public:
    // An open function for the processor; only a path holding match waits
    // (every path when match is empty).
    Cksum_processor::Open_fn Open(std::string match = std::string()) {
        return [this, match](const std::string& path, tv_handle* handle, int flags) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (path.find(match) != std::string::npos) {
                entered_ = true;
                cond_.notify_all();
                cond_.wait(lock, [&] { return go_; });
            }
            return tv_file_open(path.c_str(), handle, flags);
        };
    }
    // Whether a job reached the gate within 20 s.
    bool Wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = true;
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool entered_ = false, go_ = false;
};

template <typename Pred>
bool Wait_for(Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(Cksum_processor, TheThreadChecksumsInOrderAndReportsStartAndEnd) {
    Algo_harness h({"harness.log=0"});
    Thread_pool pool;
    std::atomic<bool> gone{false};
    auto* p = new Watched_processor(&h.Session(), &gone);
    p->Set_report_identity("pair-1", "session-1", "pair name");
    p->Set_pool(&pool);
    ASSERT_EQ(0, p->Start());
    std::vector<OS_file_system_node*> nodes;
    for (const char* name : {"a", "b", "c"}) {
        h.Write(std::string("/") + name, name);
        nodes.push_back(h.Fs().Find_node(name));
        ASSERT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, nodes.back(), 3)));
    }
    ASSERT_TRUE(Wait_for([&] { return p->Done_count() == 3; }));
    for (OS_file_system_node* expected : nodes) {
        Event_item* out = nullptr;
        ASSERT_EQ(0, p->Get_next(&out));
        EXPECT_EQ(expected, out);
        EXPECT_EQ(40u, expected->checksum.size());
        h.Fs().Release_node(expected);
    }
    EXPECT_EQ(0, p->Stop());
    p->Release();
    EXPECT_TRUE(gone.load());
    pool.Shutdown();
    // Start and end of each file reached the session.
    ASSERT_EQ(6u, h.Session().checksum_reports.size());
    const auto& end = h.Session().checksum_reports[1];
    EXPECT_EQ(SYNC_EVENT_FILE_CKSUM_FINISHED, end.event);
    EXPECT_EQ("a", end.path);
    EXPECT_EQ("OK", end.result);
    EXPECT_EQ(Tool("printf a | sha1sum"), end.checksum);
    EXPECT_EQ(SYNC_EVENT_FILE_CKSUM_START, h.Session().checksum_reports[0].event);
}

TEST(Cksum_processor, TheProcessorOutlivesItsSessionUntilItsLastJobEnds) {
    Algo_harness h({"harness.log=0"});
    Thread_pool pool;
    std::atomic<bool> gone{false};
    Open_gate gate;
    auto* p = new Watched_processor(nullptr, &gone);
    p->Set_pool(&pool);
    p->Set_open_function(gate.Open());
    ASSERT_EQ(0, p->Start());
    h.Write("/f", "abc");
    OS_file_system_node* node = h.Fs().Find_node("f");
    ASSERT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, node, 3)));
    ASSERT_TRUE(gate.Wait_entered());
    // The session stops its processor and lets it go while the job reads.
    EXPECT_EQ(0, p->Stop());
    EXPECT_EQ(2, p->Count());
    p->Release();
    EXPECT_FALSE(gone.load());
    gate.Release();
    EXPECT_TRUE(Wait_for([&] { return gone.load(); }));
    // The node finished after the stop was dropped, not leaked.
    EXPECT_TRUE(Wait_for([&] { return h.Fs().Pending_nodes() == 0; }));
    pool.Shutdown();
}

TEST(Cksum_processor, AJobEndingAfterItsSessionAndFileSystemWentDropsItsResult) {
    // A session ends while a large file's checksum still runs: it detaches
    // the processor (its bound passes with the job still out), then its
    // session object and file system go. The job that ends afterwards must
    // touch neither: no report, no node given back to the file system.
    auto h = std::make_unique<Algo_harness>(std::vector<std::string>{"harness.log=0"});
    Thread_pool pool;
    std::atomic<bool> gone{false};
    Open_gate gate;
    auto* p = new Watched_processor(&h->Session(), &gone);
    p->Set_pool(&pool);
    p->Set_open_function(gate.Open());
    ASSERT_EQ(0, p->Start());
    Write_pattern(h->Local_dir() + "/large", 8 * MiB);
    ASSERT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, h->Fs().Find_node("large"), 3)));
    ASSERT_TRUE(gate.Wait_entered());
    EXPECT_EQ(1, p->Jobs_out());
    EXPECT_FALSE(p->Detach(0));                           // the bound passes: the job still reads
    ASSERT_EQ(1u, h->Session().checksum_reports.size());  // its start
    p->Release();
    h.reset();  // the session and its file system are gone
    gate.Release();
    EXPECT_TRUE(Wait_for([&] { return gone.load(); }));
    pool.Shutdown();
}

TEST(Cksum_processor, DetachWaitsForTheJobsStillOutAndTakesBackWhatIsDone) {
    Algo_harness h({"harness.log=0"});
    Thread_pool pool;
    std::atomic<bool> gone{false};
    Open_gate gate;
    auto* p = new Watched_processor(&h.Session(), &gone);
    p->Set_pool(&pool);
    p->Set_open_function(gate.Open("/slow"));
    ASSERT_EQ(0, p->Start());
    h.Write("/done", "d");
    h.Write("/slow", "s");
    ASSERT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, h.Fs().Find_node("done"), 3)));
    ASSERT_TRUE(Wait_for([&] { return p->Done_count() == 1; }));
    ASSERT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, h.Fs().Find_node("slow"), 3)));
    ASSERT_TRUE(gate.Wait_entered());
    // The job ends while Detach waits for it: within the bound, all ended.
    std::thread release([&] { gate.Release(); });
    EXPECT_TRUE(p->Detach(60000));
    release.join();
    EXPECT_EQ(0, p->Jobs_out());
    // The finished node and the one that ended during the wait are back
    // with the file system, which is still there.
    EXPECT_EQ(0u, p->Done_count());
    EXPECT_EQ(0u, h.Fs().Pending_nodes());
    p->Release();
    // The pool's thread may drop its hold on the processor just after the
    // job it ran counts as ended: the processor is gone once the pool's
    // threads are.
    pool.Shutdown();
    EXPECT_TRUE(gone.load());
}

namespace {

// A processor whose pool's queue is full of its own jobs: the first job
// held in its open, the queue's 16 behind it, one more file refused and
// backing off with a bound no test waits out.
struct Full_pool {
    Algo_harness h{std::vector<std::string>{"harness.log=0"}};
    Thread_pool pool;
    std::atomic<bool> gone{false};
    Open_gate gate;
    Cksum_processor* p = new Watched_processor(&h.Session(), &gone);
    std::vector<OS_file_system_node*> nodes;

    Full_pool() {
        p->Set_pool(&pool);
        p->Set_open_function(gate.Open("/held"));
        p->Set_busy_backoff_ms(10 * 60 * 1000);
        EXPECT_EQ(0, p->Start());
        Add("held");
        EXPECT_TRUE(gate.Wait_entered());
        for (size_t i = 0; i < Thread_pool::kMaxWaitingJobs; ++i) Add("q" + std::to_string(i));
        EXPECT_TRUE(Wait_for([&] { return pool.Waiting_jobs() == Thread_pool::kMaxWaitingJobs; }));
        Add("refused");
        // The thread takes the last file, is refused and backs off; a test
        // that released the queue before that only finds the room at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void Add(const std::string& name) {
        h.Write("/" + name, name);
        nodes.push_back(h.Fs().Find_node(name));
        EXPECT_EQ(0, p->Add(new Sync_cool_off_item(nullptr, nodes.back(), 3)));
    }
    ~Full_pool() {
        gate.Release();
        EXPECT_TRUE(p->Detach(60000));
        p->Release();
        pool.Shutdown();
        EXPECT_TRUE(gone.load());
    }
};

}  // namespace

TEST(Cksum_processor, ARefusedJobIsRetriedAsSoonAsOneOfItsJobsEnds) {
    Full_pool f;
    EXPECT_EQ(1u, f.p->Pending_count());
    f.gate.Release();
    // Every file is checksummed, the refused one too, long before the bound.
    ASSERT_TRUE(Wait_for([&] { return f.p->Done_count() == f.nodes.size(); }));
    for (OS_file_system_node* expected : f.nodes) {
        Event_item* out = nullptr;
        ASSERT_EQ(0, f.p->Get_next(&out));
        EXPECT_EQ(expected, out);
        EXPECT_EQ(40u, expected->checksum.size());
        f.h.Fs().Release_node(expected);
    }
}

TEST(Cksum_processor, StoppingEndsTheBackOffOfARefusedJob) {
    Full_pool f;
    // The stop wakes the thread out of its back-off while the queue is still
    // full; the refused file waits unsubmitted and Detach gives it back.
    EXPECT_EQ(0, f.p->Stop());
    EXPECT_EQ(1u + Thread_pool::kMaxWaitingJobs, static_cast<size_t>(f.p->Jobs_out()));
}
