// The data roads' costs beside references measured in the same run:
// CFileStream::CopyTo of a 100 MB item (a real file read in 8000-byte
// blocks) into a stream that drops the bytes, beside `dd bs=8000` piped into
// a second dd; DragEnter + Drop round trips on a folder's background beside
// the command routine called directly with the same paste. Built with
// everything else, never run by ctest.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/NseMemTree.h"
#include "DropTarget.h"
#include "PairedBench.h"
#include "TempDir.h"
#include "com_runtime.h"

using tvcom::ComPtr;

namespace {

// A decimal 100 MB, so the bytes divided by kMegabyte come out as exactly 100 per copy. The file
// writer, the check on each copy and the printed rates share this constant and stay in step when
// it changes.
constexpr ULONGLONG kItemBytes = 100ull * 1000 * 1000;
constexpr double kMegabyte = 1e6;

// Takes every write whole and keeps nothing.
class NullStream final : public tvcom::ComObject<IStream> {
public:
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Reports the full count each time, so the copying side never meets a short write. The caller
    // must pass a valid written pointer.
    HRESULT Write(const void*, ULONG count, ULONG* written) override {
        *written = count;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// Fills the file in blocks of 1 MiB (1048576 bytes) and cuts the last one to fit: 95 full blocks
// make 99614720 bytes, and the 96th writes the remaining 385280. A short write counts as a failure
// and ends the loop.
bool writeItem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    std::string block(1 << 20, 'x');
    bool ok = true;
    for (ULONGLONG done = 0; ok && done < kItemBytes; done += block.size()) {
        const size_t n = static_cast<size_t>(std::min<ULONGLONG>(block.size(), kItemBytes - done));
        ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    tvshell::setShellNamer(nsetest::pathNamer);
    nsetest::Node tree;
    nsetest::TestModule module;
    // The root item has no id and owns none. Its node has no parent, which is what makes MemItem
    // treat it as a holder of items although its folder flag is unset.
    module.makeRoot = [&](CShellFolder* f) { return new nsetest::MemItem(&tree, f, nullptr, nullptr, FALSE); };
    NseSetModule(&module);
    PIDLIST_ABSOLUTE rootList = ILAppendID(nullptr, nullptr, TRUE);
    ComPtr<IPersistFolder> persist;
    if (FAILED(NseCreateShellFolder(nullptr, IID_IPersistFolder, persist.putVoid())) ||
        FAILED(persist->Initialize(rootList))) {
        std::fprintf(stderr, "no folder\n");
        return 1;
    }
    // Borrowed pointer without a reference of its own: persist keeps the object alive, so folder
    // must not be used once persist is reset.
    auto* folder = static_cast<CShellFolder*>(persist.get());

    TempDir temp("nse_dataroads");
    const std::string path = temp.path() + "/item.bin";
    // The empty check comes first, because an empty temp path would turn path into "/item.bin" at
    // the file system's root.
    if (temp.path().empty() || !writeItem(path)) {
        std::fprintf(stderr, "cannot write the 100 MB item\n");
        return 1;
    }
    // MemItem finds a child by name in the tree, so the node must exist under the name the id
    // carries. Its file must be set before the stream opens, since MemStream::Open decides there
    // between a real file and bytes in memory.
    tree.add("item.bin", false)->file = path;
    PITEMID_CHILD itemId = tvshell::makeNamedItemId(nsetest::kFileKind, "item.bin");
    ComPtr<IStream> stream;
    if (FAILED(folder->BindToObject(itemId, nullptr, IID_IStream, stream.putVoid()))) return 1;
    auto sink = tvcom::makeCom<NullStream>();
    // The second dd plays the part of NullStream, and status=none keeps dd's own summaries out of
    // the bench output.
    const std::string dd = "dd if='" + path + "' bs=8000 status=none | dd of=/dev/null bs=8000 status=none";
    benchsupport::g_seconds = 2.0;
    benchsupport::Figures copy = benchsupport::compare(
        [&] { return std::system(dd.c_str()) == 0; },
        [&] {
            // One stream serves all runs and each copy leaves it at the end of the file. Without
            // the seek back, the next run would copy 0 bytes and fail the size check.
            LARGE_INTEGER start;
            start.QuadPart = 0;
            ULARGE_INTEGER all, copied{};
            // Larger than any item, so the copy ends at the end of the stream; comparing copied,
            // the bytes read, with kItemBytes shows that the whole file went through.
            all.QuadPart = ULLONG_MAX;
            return SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) &&
                   SUCCEEDED(stream->CopyTo(sink.get(), all, &copied, nullptr)) && copied.QuadPart == kItemBytes;
        },
        1);
    // The figures are runs per second: 5 copies per second times 100000000 bytes, divided by 1e6,
    // prints as 500 MB/s.
    std::printf(
        "CopyTo of 100 MB in 8000-byte blocks: %.0f MB/s (reference dd bs=8000 through a pipe: %.0f MB/s), "
        "ratio %.2f\n",
        copy.ours * kItemBytes / kMegabyte, copy.reference * kItemBytes / kMegabyte, copy.ratio);

    // Drops whose paste the folder's own item takes at once.
    nsetest::MemItem::answers[""] = S_OK;
    ComPtr<IDataObject> data;
    tvshell::createDataObject(data.put());
    STGMEDIUM medium{TYMED_HGLOBAL, tvshell::makeHDrop({"/home/u/report.pdf"}), nullptr};
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // TRUE passes the medium to the data object, which frees it from then on, so there is no
    // ReleaseStgMedium here.
    data->SetData(&format, &medium, TRUE);
    ComPtr<IDropTarget> target;
    if (FAILED(folder->CreateViewObject(nullptr, IID_IDropTarget, target.putVoid()))) return 1;
    const POINTL at{0, 0};
    benchsupport::g_seconds = 0.5;
    benchsupport::Figures drops = benchsupport::compare(
        [&] {
            // ExecuteCommand appends to this static list on each call. Both sides empty it first,
            // so the list does not grow over the runs and its cost weighs on both alike.
            nsetest::MemItem::commands.clear();
            NseCommand command;
            command.commandId = kNseCmdPaste;
            command.verb = "paste";
            command.dropEffect = DROPEFFECT_COPY;
            command.dataObject = data.get();
            return folder->RunCommand(&command) == S_OK;
        },
        [&] {
            nsetest::MemItem::commands.clear();
            // In and out value: it goes in as the effects the source allows and comes back as the
            // one chosen. The check between the calls matters, as Drop receives the same variable
            // as its allowed effects.
            DWORD effect = DROPEFFECT_COPY;
            return target->DragEnter(data.get(), 0, at, &effect) == S_OK && effect == DROPEFFECT_COPY &&
                   target->Drop(data.get(), 0, at, &effect) == S_OK && effect == DROPEFFECT_COPY;
        },
        200);
    std::printf("DragEnter + Drop: %.0f round trips/s (reference the command routine alone: %.0f/s), ratio %.2f\n",
                drops.ours, drops.reference, drops.ratio);

    // The target, the stream and the folder are released before the module that made their root
    // item is unset and before COM is shut down.
    target.reset();
    stream.reset();
    persist.reset();
    ILFree(itemId);
    ILFree(rootList);
    NseSetModule(nullptr);
    tvshell::setShellNamer(nullptr);
    CoUninitialize();
    return 0;
}
