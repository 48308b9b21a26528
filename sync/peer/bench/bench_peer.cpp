// Benchmarks of the peer link, each against a reference measured in the
// same run: encoding and decoding one metadata request and one content
// request (items per second and allocations per item) against a memcpy of
// the same payload bytes; a journal of 100000 entries encoded and decoded
// (MB/s of payload) against a memcpy of the payload; and the strict
// management reader (messages per second) against a memchr scan of the same
// message's lines. Built, never run by ctest.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "mgmt_reader.h"
#include "snap_journal.h"
#include "sync_control.h"
#include "sync_rpc.h"
#include "update_items.h"

namespace {

// Constant-initialized, so an allocation made by another static initializer before main already
// finds a valid counter.
std::atomic<long> g_allocations{0};

}  // namespace

// Counts every allocation of the program.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The default array and nothrow forms of new forward here, so their allocations are counted too.
// The memory comes from malloc, so both delete operators below must release it with free.
void* operator new(size_t size) {
    // Relaxed order is enough because only the total is read and no other data is published
    // through the counter.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so a zero-byte request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Volatile, so the compiler must perform each write; results fed into it keep the measured work
// from being optimized away.
volatile size_t g_sink = 0;

// scale multiplies both rates and leaves the ratio alone. A ratio below 1 means ours took longer
// than the reference.
void Print(const char* what, const benchsupport::Figures& f, const char* unit, double scale) {
    std::printf("%-36s ours %12.1f %s  reference %12.1f %s  ratio (reference time / ours) %.3f (cpu %.3f)\n", what,
                f.ours * scale, unit, f.reference * scale, unit, f.ratio, f.cpuRatio);
}

// Encodes and decodes one item; false when either side fails.
template <typename Item, typename Create, typename Extract>
bool Round_trip(Item& item, Create create, Extract extract, std::vector<uint8_t>& buffer) {
    // create returns the number of bytes written, with 0 meaning failure.
    const size_t n = create(&item, buffer.data(), buffer.size(), nullptr);
    if (n == 0) return false;
    std::list<Update_item*> items;
    // The header is built by hand from the item's own type and the length just written, so the
    // decoder reads exactly what the encoder produced.
    extract(buffer.data(), Rpc_header{1, static_cast<uint32_t>(item.type), static_cast<uint32_t>(n)}, items, nullptr);
    const bool ok = items.size() == 1;
    // The list holds raw pointers that the caller owns. They are freed even when the count is
    // wrong, so repeated rounds do not pile up memory.
    for (Update_item* decoded : items) delete decoded;
    g_sink = g_sink + n;
    return ok;
}

template <typename Item, typename Create, typename Extract>
void Bench_item(const char* what, Item& item, Create create, Extract extract) {
    std::vector<uint8_t> buffer(1 << 16);
    const size_t n = create(&item, buffer.data(), buffer.size(), nullptr);
    std::vector<uint8_t> copy(n);
    // Read after both vectors exist, so the difference covers only the round trips, including list
    // nodes and decoded items. For example, 12000 allocations over 1000 rounds print as 12.0.
    const long before = g_allocations.load();
    const int rounds = 1000;
    for (int i = 0; i < rounds; ++i) Round_trip(item, create, extract, buffer);
    const double per_item = static_cast<double>(g_allocations.load() - before) / rounds;
    std::printf("%s: payload %zu bytes, %.1f allocations per encode+decode\n", what, n, per_item);
    Print(what,
          benchsupport::compare(
              [&] {
                  std::memcpy(copy.data(), buffer.data(), n);
                  // Reading one copied byte gives the memcpy a visible use.
                  g_sink = g_sink + copy[n / 2];
                  return true;
              },
              [&] { return Round_trip(item, create, extract, buffer); }, 2000),
          "items/s", 1.0);
}

}  // namespace

int main() {
    Sync_debug_level = 0;

    const Sync_meta cm(FT_FILE, 3, "/projects/report/2024/summary.txt", "420", Xattrs_ref(), 1000, 100, 1700000000,
                       1700000001, 1700000002);
    // The two metadata sets in the request differ only in mtime.
    Sync_meta pm = cm;
    pm.mtime += 60;
    Meta_req_update_item meta(EVI_OUTQ, SMSG_REQ_META, 1, SMSG_FLAG_UPDATE, 11, 22, 33, 44, 5, cm, pm);
    // Bench_item calls these as plain functions, so they must be static members taking the
    // arguments Round_trip passes.
    Bench_item("metadata request", meta, &Sync_rpc::Create_req_meta, &Sync_rpc::Extract_req_meta);

    Cont_req_update_item cont(EVI_OUTQ, SMSG_REQ_CONT, 2, SMSG_FLAG_MODIFY, 11, 22, 33, 44,
                              Sync_content(4096, "3F2A9C0B5D7E81F4A6C3B2E1D0F9A8B7C6D5E4F3", 0, 0),
                              Sync_content(8192, "0123456789ABCDEF0123456789ABCDEF01234567", 1700000060, 0),
                              Xattrs_ref(), Xattrs_ref(), 77);
    Bench_item("content request", cont, &Sync_rpc::Create_req_cont, &Sync_rpc::Extract_req_cont);

    // A journal of 100000 entries with paths of a usual length.
    Snap_journal journal;
    for (uint64_t i = 0; i < 100000; ++i) {
        // A fresh entry each time, so no field carries over from the one before.
        Snap_journal_entry e;
        e.record_id = i + 1;
        e.commit_version = i + 10;
        e.peer_record_id = i + 2;
        e.peer_commit_version = i + 9;
        e.meta_seq_no = i;
        e.op = SMSG_REQ_META;
        e.flag = SMSG_FLAG_SYNCD;
        e.meta_ftype = FT_FILE;
        e.meta_parentrid = i / 10;
        // A hundred files share each folder: i = 12345 gives /projects/folder123/file12345.dat,
        // with parent id 1234.
        e.meta_path = "/projects/folder" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".dat";
        e.meta_attrs = "420";
        journal.Add(e);
    }
    // Sized only after the last Add, since the same size is the limit handed to Encode. The bytes
    // stay zero until the first Encode, which does not matter to a plain memcpy.
    std::vector<uint8_t> payload(journal.encoded_size);
    std::vector<uint8_t> copy(payload.size());
    const double megabytes = static_cast<double>(payload.size()) / 1e6;
    std::printf("journal: 100000 entries, payload %.1f MB\n", megabytes);
    // One pass handles the whole journal, so passes per second times megabytes gives MB/s: 20
    // passes of 8 MB would be 160 MB/s. The payload counts once, though a pass both encodes and
    // decodes it.
    Print("journal encode+decode",
          benchsupport::compare(
              [&] {
                  std::memcpy(copy.data(), payload.data(), payload.size());
                  g_sink = g_sink + copy[copy.size() / 2];
                  return true;
              },
              [&] {
                  // Encode reports success as 0, the opposite of the create functions above.
                  if (journal.Encode(payload.data(), static_cast<uint32_t>(payload.size()), nullptr) != 0) return false;
                  std::list<Update_item*> items;
                  const int n = Sync_rpc::Extract_journal(
                      payload.data(), Rpc_header{1, SMSG_JOURNAL, static_cast<uint32_t>(payload.size())}, items,
                      nullptr);
                  // Freed before the result is checked, so a failed decode releases its items too.
                  for (Update_item* item : items) delete item;
                  return n == 1;
              },
              1),
          "MB/s", megabytes);

    // The strict reader against a scan for the same line ends.
    const std::string message =
        "DREXMGR 2\nType: RATE\nRate: 100000000\nMinRate: 1000000\nAdaptive: Adaptive\nPriority: 1\n"
        "SessionId: 8f1b5e2a-4c3d-4e5f-8a9b-0c1d2e3f4a5b\nUserStr: sync push job\n\n";
    std::unique_ptr<tv_mgmt_args> args(new tv_mgmt_args);
    // Set up once outside the timed code; every read then reuses the same argument block.
    tv_mgmt_init_args(args.get());
    Print(
        "strict management reader",
        benchsupport::compare(
            [&] {
                size_t lines = 0;
                const char* p = message.data();
                const char* end = p + message.size();
                // The message ends in a newline, so p finally equals end and memchr over zero
                // bytes returns null, ending the loop. This message gives 9 lines, counting the
                // blank one.
                while (const void* nl = std::memchr(p, '\n', end - p)) {
                    ++lines;
                    p = static_cast<const char*>(nl) + 1;
                }
                g_sink = g_sink + lines;
                return true;
            },
            [&] { return Read_mgmt_message(message.data(), message.data() + message.size(), args.get()) == 0; }, 2000),
        "messages/s", 1.0);
    return 0;
}
