// The transfer controller with the loopback stand-in as the program's local
// API, a real file-system cache and facade, a recording transfer builder and
// the scripted shell: the copy hook and its data file, the request checks,
// the replace question, builder look-ups, unsafe names, and what the
// program's transfer events settle and refresh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppError.h"
#include "CoreApiFixture.h"
#include "DriveSettings.h"
#include "ExtensionUi.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "Ipc.h"
#include "JsonText.h"
#include "ListedAccounts.h"
#include "LogCapture.h"
#include "OsUtils.h"
#include "PipeServer.h"
#include "RecordingErrors.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "TransferBuilder.h"
#include "TransferController.h"
#include "com_text.h"
#include "os_process.h"
#include "shell_paths.h"
#include "shell_scripted.h"
#include "ui_prompts.h"

namespace {

using Didez::TransferController;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V2::TransferSpecCollection;
using Tavela::Testing::StubAnswer;
using Tavela::Testing::StubRequest;

// A builder that records its steps and authorises nothing.
class RecordingBuilder : public Tavela::FileSystem::TransferBuilder {
public:
    // Counts the calls, so that a test can tell that each started request was finalised exactly
    // once.
    void finalize() override { ++finalized; }
    int finalized = 0;
};

// A handler that knows one folder and the names in it, as a server would.
class ServerFolder : public Tavela::FileSystem::IFileSystemHandler {
public:
    // Says that names can be looked up directly; the replace question for uploads depends on it.
    bool supportsGetItemByName() override { return true; }
    // Makes up a valid item for whatever id is asked, with the id path built from the parent's:
    // "shell>acc" and "f" give "shell>acc>f". A folder the cache lacks can thus be found step by
    // step.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override {
        ++asked;
        auto item = std::make_shared<Tavela::FileSystem::FSItem>();
        item->m_id = id;
        item->m_idPath = parent->idPath() + ">" + id;
        item->m_valid = true;
        return item;
    }
    // Null means that the folder has no such name, so the upload may go ahead without a question.
    ItemPtr getItemByName(const ItemPtr&, const std::string& name) override {
        ++asked;
        if (name != existing) return nullptr;
        auto item = std::make_shared<Tavela::FileSystem::FSItem>();
        item->m_name = name;
        item->m_valid = true;
        return item;
    }
    std::string existing;
    // Counts both kinds of look-up, which shows that the server was asked at all.
    int asked = 0;
};

// Builds the JSON of one wrapped transfer spec. The arguments are pasted in without escaping, so a
// caller must escape them for JSON itself. The window handle is fixed at 7, which the prompt test
// expects as the owner, and the connect settings are left out when no mode is given.
std::string spec(const std::string& direction, const std::string& source, const std::string& destination,
                 const std::string& fs = "test", const std::string& parent = "shell>acc>f", const std::string& id = "",
                 const std::string& mode = "") {
    return R"({"transfer_spec": {"direction": ")" + direction + R"(", "paths": [{"source": ")" + source +
           R"(", "destination": ")" + destination + R"("}], "tags": {"tavela": {"xfer_id": ")" + id +
           R"(", "drive": {"account_id": "acc", "fs": ")" + fs + R"(", "parent_id_path": ")" + parent +
           R"(", "affected_paths": ["shell>acc>a1", "shell>acc>a2"], "hwnd": 7}}}})" +
           (mode.empty() ? "" : R"(, "tavela_connect_settings": {"transfer_mode": ")" + mode + R"("})") + "}";
}

// Joins the specs into one request and parses it the way a real one would be. An empty list gives
// a request without specs, which is not the same as a null request.
std::shared_ptr<TransferSpecCollection> request(const std::vector<std::string>& specs) {
    std::string text = R"({"transfer_specs": [)";
    for (size_t i = 0; i < specs.size(); ++i) text += (i ? "," : "") + specs[i];
    text += "]}";
    auto made = Didez::fromJsonText<TransferSpecCollection>(text);
    EXPECT_TRUE(made) << text;
    return made;
}

class TransferControllerTest : public shelltest::CoreApiFixture {
protected:
    void SetUp() override {
        CoreApiFixture::SetUp();
        programRuns();
        Tavela::FileSystem::registerItemTypes();
        auto options = this->options();
        // The options are copied into the factory, because the local variable is gone when a
        // client is made later.
        ServiceLocator::registerFactory<Didez::CoreApi>(
            false, [options](const std::string&) { return std::make_shared<Didez::CoreApi>(options); });
        config_ = std::make_shared<Didez::DriveSettings>();
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config_);
        cache_ = std::make_shared<Tavela::FileSystem::FSCache>(config_, nullptr);
        ServiceLocator::registerInstance<Tavela::FileSystem::FSCache>(cache_);
        ServiceLocator::registerInstance<Tavela::FileSystem::FSCacheWorker>(
            std::make_shared<Tavela::FileSystem::FSCacheWorker>());
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
            std::make_shared<shelltest::ListedAccounts>(std::vector<std::string>{"acc"}));
        facade_ = std::make_shared<Tavela::FileSystem::FileSystem>();
        ServiceLocator::registerInstance<Tavela::FileSystem::FileSystem>(facade_);
        builder_ = std::make_shared<RecordingBuilder>();
        // The name must equal the "fs" value that spec() writes by default, as the builder is
        // looked up by it.
        ServiceLocator::registerNamedInstance<Tavela::FileSystem::TransferBuilder>("test", builder_);
        stub_.route("GET", "/v4/windows/transfer-manager/", 200, "{}");
        tvui::Prompts::reset();
        errors_ = shelltest::RecordingErrors::install();
        tvshell::ScriptedShell::registerClass();
        tvshell::ScriptedShell::reset();
        // One window on the account gives a refresh something to notify.
        tvshell::ScriptedShell::addWindow(Didez::OS::rootParsingName() + "\\acc");
        // The download target is a real folder, so that a test can put a file in it and clash with
        // its name.
        std::filesystem::create_directories(dir_.file("down"));
    }
    void TearDown() override {
        tvshell::ScriptedShell::reset();
        CoreApiFixture::TearDown();
    }

    // The clock reads now_ through the fixture, so a test ages saved data by changing the number.
    // The controller must therefore not outlive the fixture.
    std::unique_ptr<TransferController> controller() {
        TransferController::Options options;
        options.copyHookFile = copyHookFile();
        options.clock = [this] { return now_; };
        return std::make_unique<TransferController>(options);
    }
    std::string copyHookFile() const { return dir_.file("copyhook.data"); }

    // The program's answer to a start: the spec it was sent with its id.
    void programStarts(const std::string& id, const std::string& direction = "send", const std::string& mode = "") {
        // The reply names "/l/a" and the folder "shell>acc>f" whatever was asked; the tests vary
        // only the id, the direction and the mode.
        stub_.route("POST", "/v5/transfers/start", 200,
                    R"({"transfer_specs": [)" + spec(direction, "/l/a", "", "test", "shell>acc>f", id, mode) + "]}");
    }
    std::vector<StubRequest> starts() {
        std::vector<StubRequest> out;
        for (const StubRequest& r : stub_.requests())
            if (r.path == Didez::CoreApi::kTransfersStart) out.push_back(r);
        return out;
    }
    // Puts a folder in the cache, where it is found by id path without a server being asked.
    void cacheFolder(const std::string& idPath, const std::string& path) {
        auto folder = std::make_shared<Tavela::FileSystem::FSItem>();
        folder->m_idPath = idPath;
        folder->m_path = path;
        folder->m_valid = true;
        cache_->addItem(folder);
    }
    // Turns a failed future into its code and text, so code 0 with "Transfer failed" reads "0
    // Transfer failed". A future that succeeded gives "no error".
    static std::string errorText(const Tavela::Foundation::Future<std::string>& future) {
        try {
            future.get();
        } catch (const AppError& e) {
            return std::to_string(e.code()) + " " + e.what();
        }
        return "no error";
    }

    int64_t now_ = 1700000000;
    std::shared_ptr<Didez::DriveSettings> config_;
    std::shared_ptr<Tavela::FileSystem::FSCache> cache_;
    std::shared_ptr<Tavela::FileSystem::FileSystem> facade_;
    std::shared_ptr<RecordingBuilder> builder_;
    std::shared_ptr<shelltest::RecordingErrors> errors_;
};

TEST_F(TransferControllerTest, ACopyOfTheMarkerOrOfItsContentStartsTheSavedDownloadIntoThePastedOnFolder) {
    programStarts("x1", "receive");
    std::string marker;
    ASSERT_EQ(0, tvshell::copyHookMarkerPath(&marker));
    const std::string folder = dir_.file("down");
    // The shell copies the marker itself, or what lies in it, into the
    // pasted-on folder; the marker's names count wherever they stand.
    const struct {
        const char* what;
        std::string source;
        std::string destination;
    } cases[] = {
        {"the marker", marker, folder + "/CopyHook"},
        {"the marker with a trailing separator", marker + "/", folder + "/CopyHook"},
        {"a file in the marker", marker + "/x", folder + "/x"},
        {"a folder deeper in the marker", marker + "/x/y", folder + "/y"},
        {"another user's marker", "/var/tmp/someone/tvcopy/CopyHook", folder + "/CopyHook"},
    };
    auto c = controller();
    size_t started = 0;
    for (const auto& k : cases) {
        // Saved again in every round, because each paste uses the data up.
        c->saveCopyHookData(R"({"transfer_specs": [)" + spec("receive", "/r/a.txt", "") + "]}");
        struct stat st {};
        ASSERT_EQ(0, stat(copyHookFile().c_str(), &st)) << k.what;
        // Only the owner may read or write the file that holds the request.
        EXPECT_EQ(0600u, st.st_mode & 0777u) << k.what;
        // The shell is told to skip the item, so the marker itself is never copied. The download
        // runs in a task of its own.
        EXPECT_EQ(TransferController::kSkipItem,
                  c->copyCallback(nullptr, TransferController::kShellCopy, 0, tvcom::utf8ToUtf16(k.source).c_str(), 0,
                                  tvcom::utf8ToUtf16(k.destination).c_str(), 0))
            << k.what;
        // The hook returns before the start has been sent, so counting without this wait would be
        // a race.
        c->waitCopyHookTasks();
        const std::vector<StubRequest> sent = starts();
        ASSERT_EQ(++started, sent.size()) << k.what;
        const auto body = Didez::fromJsonText<TransferSpecCollection>(sent.back().body);
        ASSERT_TRUE(body) << k.what;
        // The target is the folder around the shell's destination plus the remote file's last
        // name: ".../down/CopyHook" and "/r/a.txt" give ".../down/a.txt". The "/x/y" row comes to
        // the same folder, because its destination is ".../down/y".
        EXPECT_EQ(folder + "/a.txt", body->transferSpecs[0]->transferSpec->paths[0]->destination) << k.what;
        EXPECT_EQ(static_cast<int>(started), builder_->finalized) << k.what;
        EXPECT_TRUE(errors_->errors().empty()) << k.what;
        // Used once: the file is gone, and a second paste has nothing to start.
        EXPECT_FALSE(std::filesystem::exists(copyHookFile())) << k.what;
    }
}

TEST_F(TransferControllerTest, TheCopyHookLetsEverythingElseThrough) {
    std::string marker;
    ASSERT_EQ(0, tvshell::copyHookMarkerPath(&marker));
    const std::string into = dir_.file("down") + "/CopyHook";
    // A source counts as the marker only if "tvcopy" and "CopyHook" stand in it as two whole
    // names, one right after the other. Rows fail this by a longer name on either side, by a name
    // in between, or by the order. The others fail by the operation, the destination or the
    // process.
    const struct {
        const char* what;
        UINT operation;
        std::string source;
        std::string destination;
        const char* process;
    } cases[] = {
        {"move", 1, marker, into, ""},
        {"empty destination", TransferController::kShellCopy, marker, "", ""},
        {"a look-alike", TransferController::kShellCopy, "/home/u/mytvcopy/CopyHookX", into, ""},
        {"a name that only begins as the marker's", TransferController::kShellCopy, marker + "X", into, ""},
        {"a folder beside the marker", TransferController::kShellCopy, "/home/u/mytvcopy/CopyHook/x", into, ""},
        {"the names apart", TransferController::kShellCopy, "/home/u/tvcopy/x/CopyHook", into, ""},
        {"the names swapped", TransferController::kShellCopy, "/home/u/CopyHook/tvcopy", into, ""},
        {"inside the program", TransferController::kShellCopy, marker, into, "TavelaDrive"},
    };
    auto c = controller();
    for (const auto& k : cases) {
        tvos::setCurrentProcessName(k.process);
        LogCapture log;
        EXPECT_EQ(TransferController::kLetShellGoOn,
                  c->copyCallback(nullptr, k.operation, 0, tvcom::utf8ToUtf16(k.source).c_str(), 0,
                                  tvcom::utf8ToUtf16(k.destination).c_str(), 0))
            << k.what;
        // Only the row with an empty destination may write this message, so its emptiness doubles
        // as the expected value.
        EXPECT_EQ(k.destination.empty(), log.Has("Skipping copyCallback. destination is empty")) << k.what;
    }
    // Without this, later tests in the process would still run as the program, and the hook would
    // let their copies through.
    tvos::setCurrentProcessName("");
    // Waits for background work first, so that a start sent by mistake would be seen below.
    c->waitCopyHookTasks();
    EXPECT_TRUE(starts().empty());
}

TEST_F(TransferControllerTest, MissingDamagedOrStaleCopyHookDataIsANullRequestForTheUser) {
    std::string marker;
    ASSERT_EQ(0, tvshell::copyHookMarkerPath(&marker));
    auto c = controller();
    // Each paste gives window 5 as its owner, which must come back with the error shown to the
    // user.
    const auto paste = [&] {
        return c->copyCallback(reinterpret_cast<HWND>(5), TransferController::kShellCopy, 0,
                               tvcom::utf8ToUtf16(marker).c_str(), 0,
                               tvcom::utf8ToUtf16(dir_.file("down") + "/CopyHook").c_str(), 0);
    };
    LogCapture log;
    // Missing; written by someone else in the request's own form; saved too
    // long ago.
    EXPECT_EQ(TransferController::kSkipItem, paste());
    // Waiting after each paste keeps the three cases apart: the next one changes the file that a
    // running task might still read.
    c->waitCopyHookTasks();
    { std::ofstream(copyHookFile()) << R"({"transfer_specs": [)" + spec("receive", "/r/a", "") + "]}"; }
    // The file holds a well-formed request, but it did not come from saveCopyHookData, and that is
    // enough to refuse it.
    EXPECT_EQ(TransferController::kSkipItem, paste());
    c->waitCopyHookTasks();
    c->saveCopyHookData(R"({"transfer_specs": [)" + spec("receive", "/r/a", "") + "]}");
    // The clock moves by exactly the lifetime, so data of that very age already counts as stale.
    now_ += TransferController::kCopyHookLifetimeSeconds;
    EXPECT_EQ(TransferController::kSkipItem, paste());
    c->waitCopyHookTasks();
    const std::vector<shelltest::ReportedError> errors = errors_->errors();
    // The user gets the same error in all three cases; only the log tells them apart. The copy is
    // still skipped each time, so the shell never pastes the marker.
    ASSERT_EQ(3u, errors.size());
    for (const auto& e : errors) {
        EXPECT_EQ(22, e.code);
        EXPECT_EQ("Null request", e.message);
        EXPECT_EQ(reinterpret_cast<HWND>(5), e.owner);
    }
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(log.Has("refused copy-hook data that this extension did not write")) << log.Text();
    EXPECT_TRUE(log.Has("refused stale copy-hook data")) << log.Text();
}

TEST_F(TransferControllerTest, RequestsAreCheckedSpecBySpecInOrder) {
    cacheFolder("shell>acc>cached", "/share");
    auto link = std::make_shared<Tavela::FileSystem::FSItem>();
    link->m_idPath = "shell>acc>cached>l";
    // The link is known by its path alone: the cached folder's "/share" and the source "lnk" make
    // "/share/lnk". Its id path ends in "l" and could not be derived from the source.
    link->m_path = "/share/lnk";
    link->m_type = "link";
    cache_->addItem(link);
    // The parts are taken out after parsing, since spec() always writes them.
    auto noSpec = request({spec("receive", "/r/a", "")});
    noSpec->transferSpecs[0]->transferSpec.reset();
    // The first spec is whole and only the second lacks its tags, so a check that stopped after
    // the first would let this request through.
    auto noTags = request({spec("receive", "/r/a", ""), spec("receive", "/r/b", "")});
    noTags->transferSpecs[1]->transferSpec->tags.reset();
    // The error is written as code and text; an empty one means that the request is accepted. The
    // link rule applies only to downloads, and only if the parent folder is in the cache: the same
    // source passes under "other" or as an upload.
    const struct {
        const char* what;
        std::shared_ptr<TransferSpecCollection> request;
        std::string error;
    } cases[] = {
        {"null", nullptr, "22 Null request"},
        {"no specs", request({}), "22 Request contains no transfer specs"},
        {"no spec", noSpec, "22 Transfer spec wrapper error"},
        {"no tags on the second", noTags, "22 Malformed transfer spec. Missing Didez tags."},
        {"a link in a cached folder", request({spec("receive", "lnk", "", "test", "shell>acc>cached")}),
         "0 Downloading entire shared folders is not supported. Select content inside the folder."},
        {"a link in a folder not cached", request({spec("receive", "lnk", "", "test", "shell>acc>other")}), ""},
        {"an upload of a link", request({spec("send", "lnk", "", "test", "shell>acc>cached")}), ""},
    };
    auto c = controller();
    for (const auto& k : cases) {
        // Stays empty unless the check throws, which is what the accepted rows expect.
        std::string got;
        try {
            c->validateRequest(k.request);
        } catch (const AppError& e) {
            got = std::to_string(e.code()) + " " + e.what();
        }
        EXPECT_EQ(k.error, got) << k.what;
    }
}

TEST_F(TransferControllerTest, AnExistingNameAsksAndNoSendsNothing) {
    programStarts("x1", "receive");
    { std::ofstream(dir_.file("down") + "/a.txt") << "here"; }
    auto c = controller();
    // The answer is queued before the request, because the prompt is answered while
    // requestTransfer runs.
    tvui::Prompts::answerNext(IDNO);
    const auto declined = c->requestTransfer(request({spec("receive", "/r/a.txt", "")}), dir_.file("down"));
    // Declining does not throw. The caller gets an empty id, no request, and a future that has
    // already failed, so code that waits on it does not hang.
    EXPECT_EQ("", declined.id);
    EXPECT_EQ(nullptr, declined.request);
    EXPECT_EQ("0 Transfer failed.", errorText(declined.future));
    EXPECT_TRUE(starts().empty());
    const auto prompts = tvui::Prompts::records();
    ASSERT_EQ(1u, prompts.size());
    EXPECT_EQ("Replace Files", prompts[0].caption);
    EXPECT_EQ("The destination already has an item with the same file name. Continue?", prompts[0].text);
    // The owner is the "hwnd" value from the request's tags.
    EXPECT_EQ(reinterpret_cast<HWND>(7), prompts[0].owner);

    tvui::Prompts::answerNext(IDYES);
    const auto accepted = c->requestTransfer(request({spec("receive", "/r/a.txt", "")}), dir_.file("down"));
    EXPECT_EQ("x1", accepted.id);
    // One start in all, so the declined request sent nothing even now.
    EXPECT_EQ(1u, starts().size());
    // A server-to-server transfer is never asked about local names.
    tvui::Prompts::reset();
    // The same clashing name is used, but the mode "node" means that no file arrives in the local
    // folder, so there is nothing to replace.
    c->requestTransfer(request({spec("receive", "/r/a.txt", "", "test", "shell>acc>f", "", "node")}),
                       dir_.file("down"));
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(TransferControllerTest, AnUploadIntoAFolderTheCacheLacksAsksTheServerForItsNames) {
    programStarts("x2");
    auto server = std::make_shared<ServerFolder>();
    // The folder "shell>acc>f" is not in the cache, so the name "a.txt" can be known only from
    // this handler.
    server->existing = "a.txt";
    facade_->addHandler(server);
    auto c = controller();
    tvui::Prompts::answerNext(IDNO);
    const auto result = c->requestTransfer(request({spec("send", "/l/a.txt", "/")}), "");
    EXPECT_EQ("", result.id);
    // Shows that the question came from an answer of the server and not from something cached.
    EXPECT_GT(server->asked, 0);
    EXPECT_EQ(1u, tvui::Prompts::records().size());
    EXPECT_TRUE(starts().empty());
    // A name the folder lacks goes without a question.
    tvui::Prompts::reset();
    // The same folder and the same handler, but "b.txt" is not in it. The transfer starts without
    // any answer being queued.
    EXPECT_EQ("x2", c->requestTransfer(request({spec("send", "/l/b.txt", "/")}), "").id);
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(TransferControllerTest, BuildersThatDoNotExist) {
    auto c = controller();
    try {
        c->requestTransfer(request({spec("receive", "/r/a", "", "nosuch")}), "");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        // The container's own error passes through the controller; only the start of the text is
        // compared.
        EXPECT_EQ(0, std::string(e.what()).find("Named instance was not found: ")) << e.what();
    }
    // A name the container answers with nothing.
    ServiceLocator::registerNamedInstance<Tavela::FileSystem::TransferBuilder>(
        "empty", std::shared_ptr<Tavela::FileSystem::TransferBuilder>());
    try {
        c->requestTransfer(request({spec("receive", "/r/a", "", "empty")}), "");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(28690, e.code());
        EXPECT_STREQ("Transfer builder not found.", e.what());
    }
    // The builder is looked up before anything goes to the program, so neither failure leaves a
    // started transfer behind.
    EXPECT_TRUE(starts().empty());
}

TEST_F(TransferControllerTest, RemoteNamesBecomeLocalPathsOnlyAsPlainNames) {
    programStarts("x3", "receive");
    auto c = controller();
    // The last part of the source becomes the local file name. "." and ".." would name a folder,
    // possibly one outside the target, and an empty source names nothing. The fourth is escaped
    // twice, for C++ and for JSON, and arrives as "a\b" with one backslash.
    for (const char* source : {"/r/..", "..", "/r/.", "/r/a\\\\b", ""}) {
        try {
            c->requestTransfer(request({spec("receive", source, "")}), dir_.file("down"));
            ADD_FAILURE() << source << ": no error";
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code()) << source;
        }
    }
    EXPECT_TRUE(starts().empty());
    // A plain name passes with everything else unchanged, which shows that the names alone caused
    // the errors above.
    EXPECT_EQ("x3", c->requestTransfer(request({spec("receive", "/r/ok.txt", "")}), dir_.file("down")).id);
}

TEST_F(TransferControllerTest, ADoneUploadRefreshesItsFolderAndTheWindowsBeforeTheFutureSettles) {
    programStarts("x4");
    auto c = controller();
    std::vector<std::string> fired;
    auto completed = c->transferCompletedEvent.subscribe([&](const std::string& id) { fired.push_back(id); });
    auto result = c->requestTransfer(request({spec("send", "/l/a", "/")}), "");
    ASSERT_EQ("x4", result.id);
    bool refreshedFirst = false;
    // The callback runs at the moment the future settles and looks at the cache and the windows
    // right then. If the refresh came after the settling, a caller that reads the folder at once
    // could still get the old list.
    result.future.then(
        [&](const std::string&) {
            refreshedFirst =
                cache_->getState("shell>acc>f")->forceDirList && !tvshell::ScriptedShell::notifications().empty();
        },
        [](const std::exception_ptr&) {});
    c->onTransferDone("x4");
    EXPECT_TRUE(refreshedFirst);
    EXPECT_EQ("x4", result.future.get());
    // A repeated event is passed on to the subscribers again, but the future has already been
    // settled and keeps its result.
    c->onTransferDone("x4");
    EXPECT_EQ((std::vector<std::string>{"x4", "x4"}), fired);
}

TEST_F(TransferControllerTest, AServerToServerTransferRefreshesTheFoldersItChanged) {
    // The reply carries the mode too, so the controller sees a server-to-server transfer both in
    // the request and in the answer.
    programStarts("x5", "receive", "node");
    auto c = controller();
    auto result = c->requestTransfer(request({spec("receive", "/r/a", "", "test", "shell>acc>f", "", "node")}), "");
    c->onTransferDone("x5");
    // The folders come from "affected_paths" in the tags. The parent folder "f" is not among them
    // and is left alone.
    EXPECT_TRUE(cache_->getState("shell>acc>a1")->forceDirList);
    EXPECT_TRUE(cache_->getState("shell>acc>a2")->forceDirList);
    EXPECT_FALSE(cache_->getState("shell>acc>f")->forceDirList);
}

TEST_F(TransferControllerTest, APhaseIsAskedOfTheProgram) {
    using Phase = ITransferManager::Phase;
    struct Case {
        // The HTTP status of the program's answer, which counts as well as its body.
        int status;
        const char* body;
        Phase phase;
    };
    // "removed" alone does not tell how a transfer ended, so the previous state decides: after
    // "finished" it is Finished, after "stopped" it is Gone. A stopped or failed transfer is
    // Halted, while a 404 means that the program no longer knows it.
    const std::vector<Case> cases = {
        {200, R"({"transfer_info":{"state":"running"}})", Phase::Active},
        {200, R"({"transfer_info":{"state":"queued"}})", Phase::Active},
        {200, R"({"transfer_info":{"state":"stopped"}})", Phase::Halted},
        {200, R"({"transfer_info":{"state":"failed"}})", Phase::Halted},
        {200, R"({"transfer_info":{"state":"finished"}})", Phase::Finished},
        {200, R"({"transfer_info":{"state":"removed","previous_state":"finished"}})", Phase::Finished},
        {200, R"({"transfer_info":{"state":"removed","previous_state":"stopped"}})", Phase::Gone},
        {404, R"({"error":{"code":404}})", Phase::Gone},
        // An answer that tells nothing never ends a transfer.
        {500, "{}", Phase::Active},
        {200, "[1]", Phase::Active},
    };
    auto tc = controller();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The route is set again for the same path in each round, so every case gets its own
        // answer.
        stub_.route("POST", "/v5/transfers/info/t-1", c.status, c.body);
        EXPECT_EQ(c.phase, tc->transferPhase("t-1"));
    }
    stub_.route("POST", "/v5/transfers/remove/t-1", 200, "{}");
    stub_.route("POST", "/v5/transfers/remove/t-2", 404, "{}");
    stub_.route("POST", "/v5/transfers/remove/t-3", 500, "{}");
    EXPECT_TRUE(tc->removeTransfer("t-1"));
    // A 404 counts as removed, because the transfer is gone either way. A 500 leaves that open and
    // gives false.
    EXPECT_TRUE(tc->removeTransfer("t-2"));
    EXPECT_FALSE(tc->removeTransfer("t-3"));
    // Every request seen so far must carry the key, the look-ups as well as the removals.
    for (const StubRequest& r : stub_.requests())
        EXPECT_EQ(std::string("Bearer ") + kKey, r.header("Authorization")) << r.path;
}

TEST_F(TransferControllerTest, TheFirstOutcomeWins) {
    programStarts("x6");
    auto c = controller();
    auto result = c->requestTransfer(request({spec("send", "/l/a", "/")}), "");
    std::vector<std::string> stopped;
    auto handle = c->transferStoppedEvent.subscribe([&](const std::string& id) { stopped.push_back(id); });
    // The stop settles the future as failed; the done event that follows can no longer turn it
    // into a success.
    c->onTransferStopped("x6");
    c->onTransferDone("x6");
    EXPECT_EQ("0 Transfer stopped", errorText(result.future));
    EXPECT_EQ(std::vector<std::string>{"x6"}, stopped);
}

TEST_F(TransferControllerTest, AnOutcomeBeforeTheReplyIsKeptForIt) {
    programStarts("x7");
    auto c = controller();
    // The pipe may tell of the end before the program's reply is back.
    c->onTransferFailed("x7");
    auto result = c->requestTransfer(request({spec("send", "/l/a", "/")}), "");
    EXPECT_EQ("0 Transfer failed", errorText(result.future));
}

TEST_F(TransferControllerTest, EventsOfUnknownTransfersStillFireAndRefresh) {
    auto c = controller();
    std::vector<std::string> fired;
    auto started = c->transferStartedEvent.subscribe([&](const std::string& id) { fired.push_back("s" + id); });
    auto done = c->transferCompletedEvent.subscribe([&](const std::string& id) { fired.push_back("d" + id); });
    c->onTransferStarted("u1");
    c->onTransferDone("u1");
    // A finished transfer without a spec names no folder, so the windows are left alone, although
    // the event was fired.
    EXPECT_TRUE(tvshell::ScriptedShell::notifications().empty());
    // A failure refreshes the windows even without a spec, unlike the done event above.
    c->onTransferFailed("u2");
    EXPECT_FALSE(tvshell::ScriptedShell::notifications().empty());
    EXPECT_EQ((std::vector<std::string>{"su1", "du1"}), fired);
    // Events alone do not make a transfer known.
    EXPECT_EQ(nullptr, c->findTransferSpec("u1"));
}

// Registered after the controller, it hears of a connection once the
// controller has caught up with it: listeners are called in turn.
class ConnectionLatch : public shelltest::ConnectionListener {
public:
    void onPipeConnected() override {
        // The flag is set under the lock, so a waiter cannot check it and then miss the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = true;
        m_changed.notify_all();
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition makes this return at once if the connection came before the wait, and
        // ignores wake-ups without cause. False means that the time ran out.
        return m_changed.wait_for(lock, shelltest::kPatience, [this] { return m_connected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
};

// The program tells of a transfer's end only to a connected pipe: a
// download that ended before the pipe connected is settled from the state
// the program gives when it connects, and one still running waits for its
// event. No event is ever sent here.
TEST_F(TransferControllerTest, ATransferThatEndedBeforeThePipeConnectedIsSettledFromItsState) {
    struct Case {
        const char* body;
        // Either the id for a success or the error's code and text for a failure.
        const char* outcome;  // "" while it still waits
    };
    const std::vector<Case> cases = {
        {R"({"transfer_info":{"state":"finished"}})", "x8"},
        {R"({"transfer_info":{"state":"removed","previous_state":"finished"}})", "x8"},
        {R"({"transfer_info":{"state":"failed"}})", "0 Transfer failed"},
        {R"({"transfer_info":{"state":"running"}})", ""},
    };
    Didez::setUnloading(false);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        programStarts("x8", "receive");
        stub_.route("POST", "/v5/transfers/info/x8", 200, c.body);
        auto controller = this->controller();
        // The request is made before the pipe starts, so the controller already holds the waiting
        // transfer when the connection comes and has to ask for its state.
        auto result = controller->requestTransfer(request({spec("receive", "/r/a.txt", "")}), dir_.file("down"));
        ASSERT_EQ("x8", result.id);
        // Each round has its own folder, so a server never meets what an earlier one left there.
        const std::string folder = dir_.file("run" + std::to_string(++round));
        shelltest::PipeServer server(folder, geteuid());
        ConnectionLatch latch;
        Didez::Ipc::Options options;
        options.pollMs = 2;
        options.folder = folder;
        Didez::Ipc ipc(options);
        // The controller has to be added before the latch, or the latch could open while the
        // controller is still asking. The listeners are passed as plain pointers; both are
        // declared before the pipe and so outlive it.
        ipc.addListener(controller.get());
        ipc.addListener(&latch);
        ipc.start();
        ASSERT_TRUE(latch.waitConnected());
        // Stopped before the checks, so that nothing more can arrive and settle the future while
        // it is looked at.
        ipc.stop();
        if (*c.outcome == '\0') {
            // A wait of zero only looks. The running transfer must still be open, since asking for
            // its state is no outcome.
            EXPECT_FALSE(result.future.waitFor(std::chrono::milliseconds(0)));
            continue;
        }
        // The connection was already handled when the latch opened, so the future must be settled
        // by now without further waiting.
        ASSERT_TRUE(result.future.waitFor(std::chrono::milliseconds(0)));
        if (std::string(c.outcome) == "x8")
            EXPECT_EQ("x8", result.future.get());
        else
            EXPECT_EQ(c.outcome, errorText(result.future));
    }
}

}  // namespace
