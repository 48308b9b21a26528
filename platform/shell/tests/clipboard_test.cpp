// Clipboard formats by name, memory blocks and data objects, the process
// clipboard, file-drop lists (with malformed ones from outside) and the
// copy-hook marker in the per-user temporary folder.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

#include "ScopedEnv.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "shell_clipboard.h"
#include "shell_paths.h"

using tvcom::ComPtr;

namespace {

// Locals of a test body, ComPtr holders included, are destroyed before the inherited TearDown
// counts the task-allocated blocks, so whatever they own is already given back by then.
class Clipboard : public TaskMemTest {};

TEST_F(Clipboard, FormatsAreNumberedByNameFromC000) {
    const UINT request = RegisterClipboardFormatW(u"TransferRequest");
    EXPECT_GE(request, kFirstRegisteredFormat);
    // Names are matched without regard to case, so the lower-case spelling gets the number already
    // given instead of a new one.
    EXPECT_EQ(request, RegisterClipboardFormatW(u"transferrequest"));
    const UINT effect = RegisterClipboardFormatW(u"Preferred DropEffect");
    EXPECT_GE(effect, kFirstRegisteredFormat);
    EXPECT_NE(request, effect);
    EXPECT_EQ(0u, RegisterClipboardFormatW(u""));
    EXPECT_EQ(0u, RegisterClipboardFormatW(nullptr));
    WCHAR name[64];
    // The answer is the length without the terminator: "TransferRequest" has 15 characters.
    ASSERT_EQ(15, GetClipboardFormatNameW(request, name, 64));
    EXPECT_EQ(std::u16string(u"TransferRequest"), name);
    // CF_HDROP is a predefined format, not one registered by name, so there is no name to hand
    // back and the length is 0.
    EXPECT_EQ(0, GetClipboardFormatNameW(CF_HDROP, name, 64));
}

TEST_F(Clipboard, DataObjectAndClipboardHandBackTheBytes) {
    const CLIPFORMAT format = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"TransferRequest"));
    ComPtr<IDataObject> data;
    ASSERT_EQ(S_OK, tvshell::createDataObject(data.put()));
    const std::string json = R"({"transfer_specs":[]})";
    // The extra byte stores the string's NUL in the block; the string comparison below reads the
    // returned bytes as a C string and would run past them without it.
    ASSERT_EQ(S_OK, tvshell::setDataBytes(data.get(), format, json.c_str(), json.size() + 1));
    ASSERT_EQ(S_OK, OleSetClipboard(data.get()));
    ComPtr<IDataObject> fromClipboard;
    ASSERT_EQ(S_OK, OleGetClipboard(fromClipboard.put()));
    std::vector<BYTE> bytes;
    ASSERT_EQ(S_OK, tvshell::getDataBytes(fromClipboard.get(), format, &bytes));
    EXPECT_STREQ(json.c_str(), reinterpret_cast<const char*>(bytes.data()));
    EXPECT_EQ(DV_E_FORMATETC, tvshell::getDataBytes(fromClipboard.get(), CF_HDROP, &bytes));
    // The format is one the object holds but TYMED_NULL accepts no medium, so the refusal is about
    // the medium, not the format as with CF_HDROP above.
    FORMATETC fe{format, nullptr, DVASPECT_CONTENT, -1, TYMED_NULL};
    EXPECT_EQ(DV_E_TYMED, fromClipboard->QueryGetData(&fe));
    // The clipboard belongs to the process and would go on holding the data object after this
    // test; setting null empties it, and a later fetch then fails.
    OleSetClipboard(nullptr);
    ComPtr<IDataObject> empty;
    EXPECT_EQ(E_FAIL, OleGetClipboard(empty.put()));
}

TEST_F(Clipboard, DropListsRoundTripAndMalformedOnesAreRefused) {
    HGLOBAL drop = tvshell::makeHDrop({"/home/ann/a.txt", "/home/ann/Ünïcode dir"});
    std::vector<std::string> paths;
    ASSERT_TRUE(tvshell::readHDrop(drop, &paths));
    EXPECT_EQ((std::vector<std::string>{"/home/ann/a.txt", "/home/ann/Ünïcode dir"}), paths);
    // The index 0xFFFFFFFF asks for the number of names instead of one of them.
    EXPECT_EQ(2u, DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0));
    WCHAR name[8];
    // The path has 15 characters and the buffer 8 places: 7 characters and a terminator are
    // written, yet the answer is the full length, not the number copied.
    EXPECT_EQ(15u, DragQueryFileW(drop, 0, name, 8));
    EXPECT_EQ(std::u16string(u"/home/a"), name) << "truncated with its terminator";
    GlobalFree(drop);

    // Lays out a drop block by hand: the header, then exactly the given UTF-16 units. No
    // terminator is added, so each row decides what is lacking. The caller frees the block.
    auto block = [](const DROPFILES& header, const std::u16string& names) {
        HGLOBAL b = GlobalAlloc(GHND, sizeof header + names.size() * sizeof(WCHAR));
        auto* p = static_cast<BYTE*>(GlobalLock(b));
        std::memcpy(p, &header, sizeof header);
        std::memcpy(p + sizeof header, names.data(), names.size() * sizeof(WCHAR));
        GlobalUnlock(b);
        return b;
    };
    const DWORD at = sizeof(DROPFILES);
    const struct {
        const char* name;
        // The header's fields in order: byte offset of the names, drop point, non-client flag,
        // wide-character flag.
        DROPFILES header;
        // The length is passed explicitly because a string built from the bare literal would stop
        // at the first NUL. The 4 units of "/a\0\0" are one name, its terminator and the one
        // closing the list; the 5 of "/a\0/b" end within a name.
        std::u16string names;
    } bad[] = {
        {"no final terminator", {at, {0, 0}, FALSE, TRUE}, std::u16string(u"/a\0/b", 5)},
        {"offset past the block", {at + 4096, {0, 0}, FALSE, TRUE}, std::u16string(u"/a\0\0", 4)},
        {"offset inside the header", {4, {0, 0}, FALSE, TRUE}, std::u16string(u"/a\0\0", 4)},
        {"narrow names", {at, {0, 0}, FALSE, FALSE}, std::u16string(u"/a\0\0", 4)},
    };
    for (const auto& c : bad) {
        HGLOBAL b = block(c.header, c.names);
        // The earlier content must survive a refusal: a malformed list leaves the output as it
        // was, with no half-read names in it.
        paths = {"kept"};
        EXPECT_FALSE(tvshell::readHDrop(b, &paths)) << c.name;
        EXPECT_EQ(std::vector<std::string>{"kept"}, paths) << c.name;
        GlobalFree(b);
    }
}

TEST_F(Clipboard, CopyHookMarkerLiesInThePerUserTemporaryFolder) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    std::string marker;
    ASSERT_EQ(0, tvshell::makeCopyHookMarker(&marker));
    EXPECT_EQ(tmp.path() + "/tavela-" + std::to_string(getuid()) + "/tvcopy/CopyHook", marker);
    struct stat st;
    ASSERT_EQ(0, stat(marker.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(tvshell::isCopyHookMarker(marker));
    EXPECT_TRUE(tvshell::isCopyHookMarker(marker + "/"));
    // The added letter turns the last component into "CopyHookx", so a mere common prefix does not
    // count.
    EXPECT_FALSE(tvshell::isCopyHookMarker(marker + "x"));
    // The marker's names as whole components, wherever they stand: what
    // the shell copies out of the marker counts too.
    const struct {
        // Only the spelling is judged: "/elsewhere/tvcopy/CopyHook" is never created here and
        // still counts. The two names must be neighbours, so a folder between them makes it an
        // ordinary path.
        std::string path;
        bool marker;
    } cases[] = {
        {marker + "/x", true},
        {marker + "/x/y.txt", true},
        {"/elsewhere/tvcopy/CopyHook", true},
        {"tvcopy/CopyHook/x", true},
        {marker + "X/x", false},
        {"/home/u/mytvcopy/CopyHook", false},
        {"/home/u/tvcopy/CopyHookX", false},
        {"/home/u/tvcopy/x/CopyHook", false},
        {"/home/u/CopyHook", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.marker, tvshell::isCopyHookMarker(c.path)) << c.path;
    EXPECT_EQ('\\', tvshell::kParsingSeparator);
}

}  // namespace
