// The file stream over an item's content: opening on first use, seeking,
// copying in blocks, committing, describing itself, and an item larger than
// 4 GiB held in a sparse file.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "FileStream.h"
#include "NseTestTree.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// A target stream that keeps what it is given and the size of each write;
// with shortBy set, each write takes that many bytes less.
class SinkStream final : public tvcom::ComObject<IStream> {
public:
    HRESULT Read(void*, ULONG, ULONG* read) override {
        if (read) *read = 0;
        return E_NOTIMPL;
    }
    // Answers S_OK even when it takes less than it was given, so a copier notices only by
    // comparing counts. The list records the size asked for, not the size taken: with shortBy at
    // 1, a write of 8000 stores 7999 bytes and records 8000. The comparison keeps the unsigned
    // subtraction from wrapping on small writes.
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        const ULONG taken = count > shortBy ? count - shortBy : 0;
        data.append(static_cast<const char*>(buffer), taken);
        writes.push_back(count);
        *written = taken;
        return S_OK;
    }
    // The rest is refused, so a copy into this sink has to manage without seeking or resizing the
    // target.
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    std::string data;
    std::vector<ULONG> writes;
    ULONG shortBy = 0;
};

// Wraps a plain number for the stream methods, which take 64-bit values as unions.
LARGE_INTEGER move(LONGLONG n) {
    LARGE_INTEGER m;
    m.QuadPart = n;
    return m;
}

ULARGE_INTEGER count(ULONGLONG n) {
    ULARGE_INTEGER c;
    c.QuadPart = n;
    return c;
}

class StreamTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        file = tree.find("top.txt");
        // The letter at position i is 'a' + i % 26, so misplaced bytes show up in comparisons. The
        // 20000 bytes make two full copy blocks of 8000 and a rest of 4000.
        for (int i = 0; i < 20000; ++i) file->content.push_back(static_cast<char>('a' + i % 26));
    }
    // Binds a stream to the named child without touching its content; opening is left to the first
    // operation on the stream.
    ComPtr<IStream> open(const std::string& name) {
        IdHolder child(id(name, false));
        ComPtr<IStream> stream;
        EXPECT_EQ(S_OK, folder->BindToObject(child.p, nullptr, IID_IStream, stream.putVoid()));
        return stream;
    }
    // Reads the position by seeking zero bytes from the current one, which leaves it where it was.
    static ULONGLONG position(IStream* s) {
        ULARGE_INTEGER at{};
        EXPECT_EQ(S_OK, s->Seek(move(0), STREAM_SEEK_CUR, &at));
        return at.QuadPart;
    }
    // Borrowed from the tree, so it must not be used once the node has been removed.
    Node* file = nullptr;
};

TEST_F(StreamTest, TheFirstOperationOpensWithItsAccessAndLaterOnesReuseIt) {
    ComPtr<IStream> s = open("top.txt");
    EXPECT_TRUE(MemItem::streamOpens.empty()) << "nothing is opened before use";
    ULONG written = 0;
    ASSERT_EQ(S_OK, s->Write("XY", 2, &written));
    EXPECT_EQ(2u, written);
    ASSERT_EQ(S_OK, s->Seek(move(0), STREAM_SEEK_SET, nullptr));
    char buffer[4] = {};
    ULONG read = 0;
    ASSERT_EQ(S_OK, s->Read(buffer, 4, &read));
    // The write replaced the first two letters and left the others, so "abcd" reads back as
    // "XYcd".
    EXPECT_EQ("XYcd", std::string(buffer, read));
    // A single entry, with the access of the first operation: the later read reused the opened
    // stream instead of opening another for reading.
    EXPECT_EQ(std::vector<DWORD>{GENERIC_WRITE}, MemItem::streamOpens);
}

TEST_F(StreamTest, SeekTable) {
    ComPtr<IStream> s = open("top.txt");
    // All rows run on one stream, so their order matters: 5, then 3 further is 8, then 8 back is
    // 0. The last three rows must leave the position at 4; seeking -20001 from the end would land
    // at -1.
    const struct {
        LONGLONG move;
        DWORD origin;
        HRESULT result;
        ULONGLONG at;
    } cases[] = {
        {0, STREAM_SEEK_END, S_OK, 20000},
        {-10, STREAM_SEEK_END, S_OK, 19990},
        {5, STREAM_SEEK_SET, S_OK, 5},
        {3, STREAM_SEEK_CUR, S_OK, 8},
        {-8, STREAM_SEEK_CUR, S_OK, 0},
        {4, STREAM_SEEK_SET, S_OK, 4},
        {0, 3, E_INVALIDARG, 4},
        {-1, STREAM_SEEK_SET, E_INVALIDARG, 4},
        {-20001, STREAM_SEEK_END, E_INVALIDARG, 4},
    };
    for (const auto& c : cases) {
        ULARGE_INTEGER at{};
        EXPECT_EQ(c.result, s->Seek(move(c.move), c.origin, &at)) << c.move << " from " << c.origin;
        EXPECT_EQ(c.at, position(s.get())) << c.move << " from " << c.origin;
        // The returned position is compared only on success; after a failed seek the stream's own
        // position is what counts.
        if (c.result == S_OK) {
            EXPECT_EQ(c.at, at.QuadPart);
        }
    }
}

TEST_F(StreamTest, CopyToMovesBlocksOfAtMost8000BytesUntilTheItemEnds) {
    // A count of exactly one block must not cause an empty second write. The largest count means
    // "up to the end": 8000 + 8000 + 4000, again with no empty write at the end.
    const struct {
        ULONGLONG count;
        ULONGLONG copied;
        std::vector<ULONG> writes;
    } cases[] = {
        {100, 100, {100}},
        {8000, 8000, {8000}},
        {ULLONG_MAX, 20000, {8000, 8000, 4000}},
    };
    for (const auto& c : cases) {
        // A fresh stream for each row, because a copy starts at the current position and moves it.
        ComPtr<IStream> s = open("top.txt");
        auto sink = tvcom::makeCom<SinkStream>();
        ULARGE_INTEGER read{}, written{};
        ASSERT_EQ(S_OK, s->CopyTo(sink.get(), count(c.count), &read, &written));
        EXPECT_EQ(c.copied, read.QuadPart);
        EXPECT_EQ(c.copied, written.QuadPart);
        EXPECT_EQ(c.writes, sink->writes);
        EXPECT_EQ(file->content.substr(0, c.copied), sink->data);
    }
}

TEST_F(StreamTest, AShortTargetWriteFailsWithBothCountersZero) {
    ComPtr<IStream> s = open("top.txt");
    auto sink = tvcom::makeCom<SinkStream>();
    sink->shortBy = 1;
    // Filled with 77 so that the zeros below must have been written. The sink did take 7999 bytes
    // of the first block, but a failed copy reports none.
    ULARGE_INTEGER read = count(77), written = count(77);
    EXPECT_EQ(E_FAIL, s->CopyTo(sink.get(), count(ULLONG_MAX), &read, &written));
    EXPECT_EQ(0u, read.QuadPart);
    EXPECT_EQ(0u, written.QuadPart);
    EXPECT_EQ(1u, sink->writes.size()) << "the copy stops at the first short write";
}

TEST_F(StreamTest, CommitNeedsAnOpenStreamAndAnySuccessIsOk) {
    ComPtr<IStream> s = open("top.txt");
    // Nothing has been opened yet, so there is nothing to commit; the write below opens the
    // stream.
    EXPECT_EQ(E_UNEXPECTED, s->Commit(0));
    ULONG written = 0;
    ASSERT_EQ(S_OK, s->Write("z", 1, &written));
    EXPECT_EQ(S_OK, s->Commit(0)) << "the item answers S_FALSE";
    EXPECT_EQ(1, MemStream::commits);
    ULARGE_INTEGER none{};
    // Any non-null value will do; it shows that the refused Clone clears its output.
    IStream* copy = reinterpret_cast<IStream*>(&none);
    EXPECT_EQ(E_NOTIMPL, s->Revert());
    EXPECT_EQ(E_NOTIMPL, s->LockRegion(none, none, 0));
    EXPECT_EQ(E_NOTIMPL, s->UnlockRegion(none, none, 0));
    EXPECT_EQ(E_NOTIMPL, s->Clone(&copy));
    EXPECT_EQ(nullptr, copy);
}

TEST_F(StreamTest, StatNamesTheItemAndAsksTheStreamOnlyForAnUnknownSize) {
    // A size recorded by the item is used as it is, without opening. Without one the stream is
    // opened to learn it, unless STATFLAG_NOOPEN forbids that, and then the size is reported as 0.
    const struct {
        bool recordsSize;
        DWORD flags;
        bool named;
        ULONGLONG size;
        bool opened;
    } cases[] = {
        {true, STATFLAG_DEFAULT, true, 20000, false},
        {true, STATFLAG_NONAME, false, 20000, false},
        {false, STATFLAG_DEFAULT, true, 20000, true},
        {false, STATFLAG_NOOPEN, true, 0, false},
    };
    for (const auto& c : cases) {
        MemItem::recordsSize = c.recordsSize;
        // The list of opens is shared by all items, so it is emptied for each row to count only
        // that row's own.
        MemItem::streamOpens.clear();
        ComPtr<IStream> s = open("top.txt");
        STATSTG st{};
        ASSERT_EQ(S_OK, s->Stat(&st, c.flags));
        EXPECT_EQ(c.named, st.pwcsName != nullptr);
        if (st.pwcsName) {
            EXPECT_EQ("top.txt", tvcom::utf16ToUtf8(st.pwcsName));
        }
        // Freeing null is allowed, which covers the row without a name.
        CoTaskMemFree(st.pwcsName);
        EXPECT_EQ(c.size, st.cbSize.QuadPart);
        EXPECT_EQ(STGTY_STREAM, st.type);
        EXPECT_EQ(MemItem::kWriteTime, tvshell::fileTimeValue(st.mtime));
        EXPECT_EQ(c.opened, !MemItem::streamOpens.empty());
    }
}

TEST_F(StreamTest, AVanishedItemIsNotFound) {
    // Bound while the item exists but not yet opened, so the removal is noticed only by the first
    // operation.
    ComPtr<IStream> s = open("top.txt");
    tree.remove(file);
    char buffer[1];
    ULONG read = 9;
    STATSTG st{};
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), s->Read(buffer, 1, &read));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), s->Stat(&st, 0));
}

// 5 GiB in a sparse file: positions past 4 GiB seek, read and copy whole.
TEST_F(StreamTest, AFiveGiBItemReadsAtItsEnd) {
    // The suffix matters: 5 << 30 is 5368709120, which does not fit a 32-bit int.
    constexpr ULONGLONG kSize = 5ull << 30;
    char dir[] = "/tmp/nse-stream-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/big";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file this way leaves a hole, so only the ten bytes written at the end need
    // disk space where the file system supports sparse files.
    ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(kSize)));
    ASSERT_EQ(10, ::pwrite(fd, "0123456789", 10, static_cast<off_t>(kSize - 10)));
    ::close(fd);
    Node* big = tree.add("big.bin", false);
    big->file = path;

    ComPtr<IStream> s = open("big.bin");
    ULARGE_INTEGER at{};
    ASSERT_EQ(S_OK, s->Seek(move(-10), STREAM_SEEK_END, &at));
    EXPECT_EQ(kSize - 10, at.QuadPart);
    char buffer[16] = {};
    ULONG read = 0;
    // Sixteen bytes are asked for and ten remain; the short read at the end is still S_OK.
    ASSERT_EQ(S_OK, s->Read(buffer, sizeof buffer, &read));
    EXPECT_EQ("0123456789", std::string(buffer, read));
    ASSERT_EQ(S_OK, s->Seek(move(static_cast<LONGLONG>(kSize - 4)), STREAM_SEEK_SET, &at));
    EXPECT_EQ(kSize - 4, at.QuadPart);
    auto sink = tvcom::makeCom<SinkStream>();
    ULARGE_INTEGER copied{};
    // Only the last four bytes are left to copy from here. The null argument shows that a caller
    // may leave out the counter of written bytes.
    ASSERT_EQ(S_OK, s->CopyTo(sink.get(), count(ULLONG_MAX), &copied, nullptr));
    EXPECT_EQ("6789", sink->data);
    STATSTG st{};
    ASSERT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(kSize, st.cbSize.QuadPart);
    // Released before the file is unlinked, since an open descriptor would keep its blocks in use.
    s.reset();
    ::unlink(path.c_str());
    ::rmdir(dir);
}

}  // namespace
