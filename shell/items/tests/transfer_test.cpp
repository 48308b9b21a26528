// Copy, paste and drop of remote items on a configured module, with the
// loopback stand-in as the program's local API: the request a copy puts on
// the data object and in the copy-hook file, the drop effect as a table of
// sources and targets, and what the program receives for a paste or drop
// (the POST "/v5/transfers/start" bodies): uploads in batches of 1,000,
// server-to-server fields, requests this session did not write, the
// replace question and the masked debug line.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "BaseItem.h"
#include "DataObject.h"
#include "FilesFSItem.h"
#include "ItemsFixture.h"
#include "JsonText.h"
#include "LogCapture.h"
#include "RecordingErrors.h"
#include "TransferBuilder.h"
#include "TransferController.h"
#include "node/FileLock.h"
#include "node/TransferSpec.h"
#include "shell_clipboard.h"

namespace {

using itemstest::ItemPtr;
using itemstest::makeItem;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V2::TransferSpecCollection;

// File system name under which the fixture's factory hands out a TokenBuilder; folder() and
// children() put it on the items they make.
constexpr char kFs[] = "test";
// A text distinctive enough to be searched for in the request and in the log.
constexpr char kSecret[] = "n0de-t0ken-s3cret";

// A builder that puts a server token into its specs, as the services'
// builders do once they are authorised.
class TokenBuilder : public Tavela::FileSystem::TransferBuilder {
public:
    // The token is set after the base class has taken the paths, and on the first spec of the
    // collection alone.
    void addPaths(const std::vector<std::string>& paths) override {
        TransferBuilder::addPaths(paths);
        firstTransferSpec()->token = std::string("Bearer ") + kSecret;
    }
};

// A remote folder whose children are made from the names in their ids.
class FolderItem : public Didez::BaseItem {
public:
    // Children are needed for a copy, where ids have to be turned back into items. A paste target
    // is made without them, so the map may stay empty.
    explicit FolderItem(ItemPtr item, std::map<std::string, ItemPtr> children = {}, PCITEMID_CHILD id = nullptr,
                        BOOL owns = FALSE)
        : BaseItem(nullptr, nullptr, id, owns, std::move(item)), m_children(std::move(children)) {}
    // The same type byte as the ids a Selection makes.
    BYTE GetItemType() override { return 0xC3; }
    // Finds the child by the name held in its id. An id that can't be read or a name not in the
    // map gives null, which is how the selection of "missing.txt" comes to fail. The count check
    // comes first because operator[] would otherwise add an empty entry. The new child has no
    // children of its own, and the owns flag is handed on with the id.
    CNseItem* GenerateChild(CShellFolder*, PCUIDLIST_RELATIVE, PCITEMID_CHILD id, BOOL owns) override {
        BYTE kind = 0;
        std::string name;
        if (!Didez::readTextItemId(id, &kind, &name) || !m_children.count(name)) return nullptr;
        return new FolderItem(m_children[name], {}, id, owns);
    }

private:
    std::map<std::string, ItemPtr> m_children;
};

// The ids of a selection, freed when it goes.
struct Selection {
    explicit Selection(const std::vector<std::string>& names) {
        for (const auto& name : names) ids.push_back(Didez::makeTextItemId(0xC3, name));
    }
    ~Selection() {
        for (auto id : ids) ILFree(id);
    }
    // A copy would hold the same id pointers, and both destructors would free them.
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    // Points into the vector, so it holds just as long as the Selection lives and ids does not
    // grow.
    PCUITEMID_CHILD_ARRAY array() const { return const_cast<PCUITEMID_CHILD_ARRAY>(ids.data()); }
    UINT count() const { return static_cast<UINT>(ids.size()); }
    std::vector<PITEMID_CHILD> ids;
};

tvcom::ComPtr<IDataObject> newDataObject() {
    tvcom::ComPtr<IDataObject> data;
    EXPECT_EQ(S_OK, tvshell::createDataObject(data.put()));
    return data;
}

// Puts a list of local paths on the data object as CF_HDROP. The global block is locked while its
// bytes are handed over, then unlocked and freed here. A failed ASSERT leaves this helper but not
// the test that called it.
void offerFiles(IDataObject* data, const std::vector<std::string>& paths) {
    HGLOBAL drop = tvshell::makeHDrop(paths);
    ASSERT_NE(nullptr, drop);
    EXPECT_EQ(S_OK, tvshell::setDataBytes(data, CF_HDROP, GlobalLock(drop), GlobalSize(drop)));
    GlobalUnlock(drop);
    GlobalFree(drop);
}

// Writes a request text as it stands, without the copy code, which lets a test offer an altered or
// unsealed one. The length is one more than size() so that the closing NUL goes along.
void offerRequestText(IDataObject* data, const std::string& text) {
    EXPECT_EQ(S_OK, NseSetDataBytes(data, NseGetFormats().transferRequest, text.c_str(), text.size() + 1));
}

// A missing request is recorded as a failure and gives an empty text; the calling test goes on.
std::string requestText(IDataObject* data) {
    std::string text;
    EXPECT_EQ(S_OK, NseGetTransferRequest(data, &text));
    return text;
}

class TransferTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        programRuns();
        configureIn("explorer.exe");
        // The controller of this test's local API.
        ServiceLocator::registerInstance<Didez::TransferController>(std::make_shared<Didez::TransferController>());
        accounts_->add("a1", "node1.example");
        accounts_->add("a2", "node2.example");
        // A builder of its own per lookup, as the file system's factory makes.
        ServiceLocator::registerFactory<Tavela::FileSystem::TransferBuilder>(
            true, [](const std::string& name) -> std::shared_ptr<Tavela::FileSystem::TransferBuilder> {
                // Other names go to the real lookup, which has no builder for "no-such-fs"; the
                // test of a failing copy rests on that.
                if (name == kFs) return std::make_shared<TokenBuilder>();
                return Tavela::FileSystem::createTransferBuilder(name);
            });
        errors_ = shelltest::RecordingErrors::install();
        // Jobs are counted and run in group_ instead of being left to the usual starter, so that
        // paste() and TearDown() can wait for them. The count goes up on the calling thread,
        // before the job runs.
        Didez::BaseItem::setTaskStarter([this](Didez::BackgroundJob job) {
            ++tasks_;
            group_.run([job] { job(nullptr); });
        });
        programStarts();
        // source_ and target_ share account a1 and node n1, which makes a drop between them a
        // move. other_ is on another account and node, so a paste there goes from server to
        // server.
        source_ = folder("a1", "src", "n1");
        target_ = folder("a1", "dst", "n1");
        other_ = folder("a2", "far", "n2");
    }
    // The program answers every start with transfer "x1" (clears what the
    // stand-in received).
    void programStarts() {
        // Tests with several rounds call this at the start of each, so that a count of requests
        // covers that round alone.
        stub_.clear();
        stub_.route("POST", Didez::CoreApi::kTransfersStart, 200,
                    R"({"transfer_specs": [{"transfer_spec": {"direction": "send", "paths": [],)"
                    R"( "tags": {"tavela": {"xfer_id": "x1", "drive": {"account_id": "a1", "fs": "test",)"
                    R"( "parent_id_path": "shell>a1"}}}}}]})");
    }
    void TearDown() override {
        // Wait first: a running job may still use the fixture's members. The starter is then taken
        // away because its lambda holds this fixture's address, which ends with the test.
        group_.wait();
        Didez::BaseItem::setTaskStarter(nullptr);
        ItemsFixture::TearDown();
    }

    // A writable Node folder of the account that takes remote moves, filed
    // in the cache.
    ItemPtr folder(const std::string& accountId, const std::string& name, const std::string& nodeId) {
        // The id is the name with "-id" added, so "src" becomes "src-id". Two folders of one
        // account made with different names therefore have different ids.
        auto acc = account(accountId, "node");
        auto made = makeItem(name + "-id", name, "folder", acc);
        made->m_childFileSystem = kFs;
        made->m_parentFileSystem = kFs;
        made->m_remoteMove = true;
        made->setProp("app", "node");
        made->setProp("node_id", nodeId);
        fileSystem()->cache()->addItem(made);
        return made;
    }
    // Children of the folder, filed in the cache and listed by the tree.
    std::map<std::string, ItemPtr> children(const ItemPtr& parent, const std::string& prefix, size_t count) {
        std::map<std::string, ItemPtr> made;
        Tavela::FileSystem::FileSystem::ItemList listed;
        for (size_t i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".txt";
            // With source_ and prefix "s", the first child has the id "src-id-0" and the name
            // "s0.txt". The id depends on the parent and index but not on the prefix, so a second
            // call for the same parent makes items with the same ids again.
            auto child =
                makeItem<Tavela::FileSystem::NodeFSItem>(parent->id() + "-" + std::to_string(i), name, "file", parent);
            child->m_parentFileSystem = kFs;
            // The child takes its parent's node.
            child->setProp("node_id", parent->getProp("node_id"));
            fileSystem()->cache()->addItem(child);
            made[name] = child;
            listed.push_back(child);
        }
        tree_->setChildren(parent, listed);
        return made;
    }
    // Gives the names that children() makes for the same prefix and count, in index order, ready
    // to be used as a selection.
    std::vector<std::string> names(const std::string& prefix, size_t count) {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + ".txt");
        return out;
    }
    // The data object of a copy of the source folder's named children.
    tvcom::ComPtr<IDataObject> copyOf(const std::vector<std::string>& selected, size_t count = 0) {
        // A count of 0 makes as many children as there are names selected. The names must then lie
        // within that range: a selection of "s0.txt" alone gets one child, while "s5.txt" alone
        // would find none. The folder and the ids end with this call; the data object is what the
        // caller keeps.
        FolderItem from(source_, children(source_, "s", count ? count : selected.size()));
        Selection selection(selected);
        auto data = newDataObject();
        EXPECT_EQ(S_OK, from.FillDataObject(data.get(), nullptr, selection.count(), selection.array()));
        return data;
    }
    // Executes the paste command as the framework would and waits for its job, so the requests can
    // be read as soon as this returns. The result is settled before the wait: it can be
    // NSE_S_COMMAND_DONE although the job then has nothing to send.
    HRESULT paste(const ItemPtr& onto, IDataObject* data, DWORD effect, HWND owner = nullptr) {
        FolderItem item(onto);
        NseCommand command;
        command.commandId = kNseCmdPaste;
        command.dataObject = data;
        command.dropEffect = effect;
        command.owner = owner;
        const HRESULT hr = item.ExecuteCommand(&command);
        group_.wait();
        return hr;
    }
    // Parses the start requests in the order received. A body that can't be parsed fails the test
    // and is left out, so the indexes after it move down by one.
    std::vector<std::shared_ptr<TransferSpecCollection>> starts() {
        std::vector<std::shared_ptr<TransferSpecCollection>> out;
        for (const auto& r : stub_.requests())
            if (r.path == Didez::CoreApi::kTransfersStart) {
                auto body = Didez::fromJsonText<TransferSpecCollection>(r.body);
                EXPECT_TRUE(body) << r.body;
                if (body) out.push_back(body);
            }
        return out;
    }
    // The raw bodies, for checks on the text itself, such as whether "delete_source" was written.
    std::vector<std::string> startBodies() {
        std::vector<std::string> out;
        for (const auto& r : stub_.requests())
            if (r.path == Didez::CoreApi::kTransfersStart) out.push_back(r.body);
        return out;
    }
    // Makes real files, "f0.bin" onwards, and returns their full paths in index order. A later
    // call with the same or a smaller count writes the same files again.
    std::vector<std::string> localFiles(size_t count) {
        std::vector<std::string> paths;
        std::filesystem::create_directories(dir_.file("local"));
        for (size_t i = 0; i < count; ++i) {
            paths.push_back(dir_.file("local/f" + std::to_string(i) + ".bin"));
            std::ofstream(paths.back()) << i;
        }
        return paths;
    }

    std::shared_ptr<shelltest::RecordingErrors> errors_;
    Didez::TaskGroup group_;
    // Jobs handed to the starter, not requests: 1,500 pasted files are one job and two requests.
    int tasks_ = 0;
    ItemPtr source_;
    ItemPtr target_;
    ItemPtr other_;
};

// Checks that a selection larger than one spec is kept whole and in order, and that the copy
// hook's file agrees with the data object.
TEST_F(TransferTest, ACopyPutsTheWholeSelectionOnTheDataObjectAndInTheCopyHookFile) {
    auto data = copyOf(names("s", 1200));
    const std::string text = requestText(data.get());
    auto request = Didez::fromJsonText<TransferSpecCollection>(text);
    ASSERT_TRUE(request) << text;
    // 1,200 items: a spec of 1,000 and one of 200, nothing dropped.
    ASSERT_EQ(2u, request->transferSpecs.size());
    EXPECT_EQ(1000u, request->transferSpecs[0]->transferSpec->paths.size());
    EXPECT_EQ(200u, request->transferSpecs[1]->transferSpec->paths.size());
    for (const auto& wrapper : request->transferSpecs) {
        const auto& spec = *wrapper->transferSpec;
        EXPECT_EQ("receive", spec.direction);
        EXPECT_EQ("a1", spec.tags->tavela->drive->accountId);
        EXPECT_EQ(source_->idPath(), spec.tags->tavela->drive->parentIdPath);
    }
    EXPECT_EQ("s0.txt", request->transferSpecs[0]->transferSpec->paths[0]->source);
    // Item 1199 is the 200th of the second spec: 1199 - 1000 = 199.
    EXPECT_EQ("s1199.txt", request->transferSpecs[1]->transferSpec->paths[199]->source);
    // The copy hook gets the same request, without the session's seal.
    const std::string saved = ServiceLocator::resolveNamed<Didez::TransferController>()->loadCopyHookData();
    auto hooked = Didez::fromJsonText<TransferSpecCollection>(saved);
    ASSERT_TRUE(hooked) << saved;
    // Both sides are parsed and written out again, so differences in layout don't count. The seal,
    // present in one text and not in the other, doesn't survive this round trip; the two searches
    // below therefore look at the raw texts.
    EXPECT_EQ(Didez::toJsonText(request), Didez::toJsonText(hooked));
    EXPECT_EQ(std::string::npos, saved.find("didez_seal"));
    EXPECT_NE(std::string::npos, text.find("didez_seal"));
}

TEST_F(TransferTest, ACopyWithoutABuilderOrSelectionFails) {
    auto data = newDataObject();
    FolderItem from(source_, children(source_, "s", 2));
    // The name isn't among s0.txt and s1.txt, so no child is generated for its id and the copy has
    // nothing to put in a request.
    Selection none({"missing.txt"});
    EXPECT_EQ(E_FAIL, from.FillDataObject(data.get(), nullptr, none.count(), none.array()));
    auto unserved = makeItem("u", "u.txt", "file", source_);
    // Here the item is found, but its file system has no builder.
    unserved->m_parentFileSystem = "no-such-fs";
    FolderItem withoutBuilder(source_, {{"u.txt", unserved}});
    Selection one({"u.txt"});
    EXPECT_EQ(E_FAIL, withoutBuilder.FillDataObject(data.get(), nullptr, one.count(), one.array()));
    std::string text;
    // Neither failed copy may leave a request on the data object they shared.
    EXPECT_EQ(E_FAIL, NseGetTransferRequest(data.get(), &text));
}

// Runs one row per pair of source and target. The target folders differ from target_ in one
// property each, so a changed effect points to that property.
TEST_F(TransferTest, TheDropEffectFollowsSourcesAndTarget) {
    const std::vector<std::string> files = localFiles(1);
    std::filesystem::create_directories(dir_.file("local/dir"));
    auto readOnly = folder("a1", "ro", "n1");
    readOnly->m_writable = false;
    auto noMkdir = folder("a1", "nomk", "n1");
    // Fine-grained access with read and write but no mkdir: a file may be dropped here, a folder
    // may not, since it would have to be created.
    noMkdir->m_finegrainAccess = true;
    noMkdir->m_accessLevels = {"read", "write"};
    auto crateo = folder("a1", "pkg", "n1");
    crateo->setProp("app", "crateo");
    auto noMove = folder("a1", "plain", "n1");
    noMove->m_remoteMove = false;
    // The account is that of source_, but the node is n9 instead of n1. That alone turns the
    // effect from move to copy.
    auto otherNode = folder("a1", "elsewhere", "n9");
    auto remote = copyOf({"s0.txt"});
    auto forged = newDataObject();
    std::string altered = requestText(remote.get());
    // Six characters replace six, so the JSON stays well formed and just the content no longer
    // fits its seal. The data object gets no files to fall back on, and the effect is therefore
    // none.
    altered.replace(altered.find("s0.txt"), 6, "s1.txt");
    offerRequestText(forged.get(), altered);

    struct Case {
        const char* what;
        ItemPtr target;
        // A borrowed pointer: the smart pointers declared in this test must outlive the loop over
        // the cases.
        IDataObject* data;
        std::vector<std::string> files;
        DWORD effect;
    };
    auto local = [&](const std::vector<std::string>& paths) {
        auto data = newDataObject();
        offerFiles(data.get(), paths);
        return data;
    };
    auto fileData = local(files);
    auto dirData = local({dir_.file("local/dir")});
    const Case cases[] = {
        {"local file", target_, fileData.get(), {}, DROPEFFECT_COPY},
        {"local file on a folder without mkdir", noMkdir, fileData.get(), {}, DROPEFFECT_COPY},
        {"local folder on a folder without mkdir", noMkdir, dirData.get(), {}, DROPEFFECT_NONE},
        {"read-only target", readOnly, fileData.get(), {}, DROPEFFECT_NONE},
        {"remote item on its own folder", source_, remote.get(), {}, DROPEFFECT_NONE},
        {"same account and node", target_, remote.get(), {}, DROPEFFECT_MOVE},
        {"same account, other node", otherNode, remote.get(), {}, DROPEFFECT_COPY},
        {"other account", other_, remote.get(), {}, DROPEFFECT_COPY},
        {"package-exchange target", crateo, remote.get(), {}, DROPEFFECT_NONE},
        {"no remote moves", noMove, remote.get(), {}, DROPEFFECT_NONE},
        {"altered request, no files", target_, forged.get(), {}, DROPEFFECT_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderItem item(c.target);
        // None of the expected effects has this value, so a call that leaves the effect unset
        // fails in every row, also in those expecting DROPEFFECT_NONE.
        DWORD effect = 0xFF;
        EXPECT_EQ(S_OK, item.GetDropEffect(c.data, &effect));
        EXPECT_EQ(c.effect, effect);
    }
}

TEST_F(TransferTest, LockedNamesAndLockedSourcesRefuseTheDrop) {
    auto remote = copyOf({"s0.txt"});
    FolderItem item(target_);
    DWORD effect = 0;
    // The same drop is allowed before the lock is filed. Without this first answer, the refusal
    // below could have some other cause.
    ASSERT_EQ(S_OK, item.GetDropEffect(remote.get(), &effect));
    ASSERT_EQ(DWORD(DROPEFFECT_MOVE), effect);
    // The same name, locked by someone else, in the target.
    auto taken = makeItem<Tavela::FileSystem::FilesFSItem>("t0", "s0.txt", "file", target_);
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->createdById = "someone-else";
    taken->setFileLock(lock);
    // The cache is the process's: the locked name leaves it with this case.
    struct Filed {
        std::shared_ptr<Tavela::FileSystem::FSCache> cache;
        std::string key;
        // Runs on every way out of the test, also when an ASSERT ends it early, and so keeps the
        // locked item from affecting later cases.
        ~Filed() { cache->removeItem(key); }
    } filed{fileSystem()->cache(), taken->idPath()};
    filed.cache->addItem(taken);
    EXPECT_EQ(S_OK, item.GetDropEffect(remote.get(), &effect));
    EXPECT_EQ(DWORD(DROPEFFECT_NONE), effect);
}

// A paste of 1,500 files becomes two requests of 1,000 and 500 paths, sent by one job. Unlike a
// large copy, which makes several specs in one request, each batch here is a request with its
// paths in the first spec.
TEST_F(TransferTest, PastedLocalFilesGoInBatchesOfAThousand) {
    const std::vector<std::string> files = localFiles(1500);
    auto data = newDataObject();
    offerFiles(data.get(), files);
    EXPECT_EQ(NSE_S_COMMAND_DONE, paste(target_, data.get(), DROPEFFECT_COPY));
    EXPECT_EQ(1, tasks_);
    const auto sent = starts();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(1000u, sent[0]->transferSpecs[0]->transferSpec->paths.size());
    EXPECT_EQ(500u, sent[1]->transferSpecs[0]->transferSpec->paths.size());
    EXPECT_EQ(files[0], sent[0]->transferSpecs[0]->transferSpec->paths[0]->source);
    // File 1499 is the last of the second batch, at 1499 - 1000 = 499, so nothing was lost or
    // reordered between the two.
    EXPECT_EQ(files[1499], sent[1]->transferSpecs[0]->transferSpec->paths[499]->source);
    for (const auto& body : sent) {
        const auto& spec = *body->transferSpecs[0]->transferSpec;
        EXPECT_EQ("send", spec.direction);
        EXPECT_FALSE(spec.deleteSource);
        EXPECT_EQ("a1", spec.tags->tavela->drive->accountId);
        // For an upload the drive tag names the destination folder; in the server-to-server test
        // it names the source's.
        EXPECT_EQ(target_->idPath(), spec.tags->tavela->drive->parentIdPath);
    }
    EXPECT_TRUE(errors_->errors().empty());
}

// A drop on a subfolder runs on a folder bound for the command alone, which
// has no view and so no owner: the window the drop came from is the one the
// transfer's dialogs belong to.
TEST_F(TransferTest, DroppedFilesCarryTheWindowTheDropCameFrom) {
    auto data = newDataObject();
    offerFiles(data.get(), localFiles(2));
    // The handle is just a number here and no window is opened. It goes through uintptr_t because
    // it must have a pointer's width before the cast.
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4D2));
    EXPECT_EQ(NSE_S_COMMAND_DONE, paste(target_, data.get(), DROPEFFECT_COPY, window));
    const auto sent = starts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0x4D2u, sent[0]->transferSpecs[0]->transferSpec->tags->tavela->drive->hwnd);
}

// The two cases send the same selection to the same target and differ in the drop effect, so the
// effect alone decides whether the sources are deleted.
TEST_F(TransferTest, AServerToServerPasteSendsTheNodeFieldsAndDeletesSourcesOnlyOnMove) {
    struct Case {
        const char* what;
        DWORD effect;
        bool deleteSource;
    };
    const Case cases[] = {
        {"paste after copy", DROPEFFECT_COPY, false},
        {"drop with move", DROPEFFECT_MOVE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        programStarts();
        auto data = copyOf({"s0.txt", "s1.txt"});
        EXPECT_EQ(NSE_S_COMMAND_DONE, paste(other_, data.get(), c.effect));
        const auto bodies = startBodies();
        ASSERT_EQ(1u, bodies.size());
        auto sent = Didez::fromJsonText<TransferSpecCollection>(bodies[0]);
        ASSERT_TRUE(sent);
        const auto& wrapper = *sent->transferSpecs[0];
        EXPECT_EQ("node", wrapper.tavelaConnectSettings->transferMode);
        // The connect settings carry the destination's account a2, while the drive tag below keeps
        // the source's parent path.
        EXPECT_EQ("a2", wrapper.tavelaConnectSettings->accountId);
        const auto& drive = *wrapper.transferSpec->tags->tavela->drive;
        EXPECT_EQ(source_->idPath(), drive.parentIdPath);
        // The destination appears among the affected paths, since the parent path in the same tag
        // is the source's.
        EXPECT_NE(drive.affectedPaths.end(),
                  std::find(drive.affectedPaths.begin(), drive.affectedPaths.end(), other_->path()));
        EXPECT_EQ(c.deleteSource, wrapper.transferSpec->deleteSource);
        // The flag is checked in the raw text too, so that the parsed value can't hide what was
        // written. The search depends on the JSON writer's single space after the colon.
        EXPECT_EQ(c.deleteSource, bodies[0].find("\"delete_source\": true") != std::string::npos);
        ASSERT_EQ(2u, wrapper.transferSpec->paths.size());
        // A Node folder takes the destination relative to its account.
        EXPECT_EQ("/far/s0.txt", wrapper.transferSpec->paths[0]->destination);
    }
}

// A request whose seal is missing or doesn't fit its content is passed over, and the files on the
// same data object are uploaded instead. The move effect must not lead to the local files being
// deleted.
TEST_F(TransferTest, ARequestThisSessionDidNotWriteIsReadAsPlainFiles) {
    auto ours = copyOf({"s0.txt"});
    const std::string sealed = requestText(ours.get());
    const size_t seal = sealed.find("didez_seal");
    ASSERT_NE(std::string::npos, seal);
    // Cuts the text at the last comma before the seal and closes the object again. This needs the
    // seal to be the last member of the outermost object, as all that follows the comma is
    // dropped.
    const std::string unsealed = sealed.substr(0, sealed.rfind(',', seal)) + "\n}";
    std::string tampered = sealed;
    // The seal stays but the name it was made for changes, which covers the other way a request
    // can fail the check.
    tampered.replace(tampered.find("s0.txt"), 6, "s9.txt");
    const std::vector<std::string> files = localFiles(1);
    for (const std::string& text : {unsealed, tampered}) {
        programStarts();
        auto data = newDataObject();
        offerRequestText(data.get(), text);
        offerFiles(data.get(), files);
        EXPECT_EQ(NSE_S_COMMAND_DONE, paste(target_, data.get(), DROPEFFECT_MOVE));
        const auto sent = starts();
        ASSERT_EQ(1u, sent.size());
        const auto& wrapper = *sent[0]->transferSpecs[0];
        EXPECT_EQ("send", wrapper.transferSpec->direction);
        EXPECT_FALSE(wrapper.transferSpec->deleteSource);
        // The source is the local path, which shows that nothing from the refused request was
        // used.
        EXPECT_EQ(files[0], wrapper.transferSpec->paths[0]->source);
        EXPECT_EQ(std::string::npos, startBodies()[0].find("\"delete_source\": true"));
    }
    // Without files the paste has nothing to send: the error is shown.
    programStarts();
    // Earlier prompts are dropped so that the count below is this paste's alone.
    tvui::Prompts::reset();
    auto bare = newDataObject();
    offerRequestText(bare.get(), unsealed);
    // The command still counts as done; the failure reaches the user through the prompt, not
    // through the result.
    EXPECT_EQ(NSE_S_COMMAND_DONE, paste(target_, bare.get(), DROPEFFECT_MOVE));
    EXPECT_TRUE(startBodies().empty());
    const auto shown = promptTexts();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(0u, shown[0].find("Tavela Didez - Error: ")) << shown[0];
}

// The seal on the request is intact, but its source account a1 can no longer be looked up, so
// neither the effect nor the paste may use it.
TEST_F(TransferTest, ARequestNamingAnUnknownAccountIsNotUsed) {
    auto data = copyOf({"s0.txt"});
    // The copy above needs a1, so the accounts are replaced after it. The new set has a2 alone:
    // the target's account is known and the source's is not.
    accounts_ = std::make_shared<exttest::MapAccounts>();
    accounts_->add("a2", "node2.example");
    ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
    FolderItem item(other_);
    DWORD effect = 0;
    EXPECT_EQ(S_OK, item.GetDropEffect(data.get(), &effect));
    EXPECT_EQ(DWORD(DROPEFFECT_NONE), effect);
    EXPECT_EQ(NSE_S_COMMAND_DONE, paste(other_, data.get(), DROPEFFECT_MOVE));
    EXPECT_TRUE(startBodies().empty());
}

// One of the two copied files exists at the destination. A single question covers the whole paste:
// answering no holds back s1.txt as well, although nothing there has its name.
TEST_F(TransferTest, AnExistingNameAsksOnceAndNoSendsNothing) {
    children(other_, "s", 1);  // "s0.txt" already in the destination
    struct Case {
        int answer;
        size_t sent;
    };
    for (const Case& c : {Case{IDNO, 0}, Case{IDYES, 1}}) {
        SCOPED_TRACE(c.answer);
        programStarts();
        tvui::Prompts::reset();
        auto data = copyOf({"s0.txt", "s1.txt"});
        // Given before the paste, because the question comes up while paste() is running and
        // nobody is there to answer it.
        tvui::Prompts::answerNext(c.answer);
        EXPECT_EQ(NSE_S_COMMAND_DONE, paste(other_, data.get(), DROPEFFECT_COPY));
        const auto shown = promptTexts();
        ASSERT_EQ(1u, shown.size());
        // A position of 0 means the prompt's text begins with these words.
        EXPECT_EQ(0u, shown[0].find("Replace Files"));
        EXPECT_EQ(c.sent, startBodies().size());
    }
}

TEST_F(TransferTest, TheServerToServerDebugLineHidesSecrets) {
    auto data = copyOf({"s0.txt"});
    // Makes sure the token really is in the request being pasted. Otherwise its absence from the
    // log would prove nothing.
    ASSERT_NE(std::string::npos, requestText(data.get()).find(kSecret));
    // Begins after the copy, so the lines searched come from the paste.
    LogCapture log(3, 1);
    EXPECT_EQ(NSE_S_COMMAND_DONE, paste(other_, data.get(), DROPEFFECT_COPY));
    // The line itself must be there: a log without it would also be free of the token.
    EXPECT_TRUE(log.Has("BaseItem::doPaste - node to node spec before["));
    EXPECT_FALSE(log.Has(kSecret));
}

// Calls PasteData directly for copy and delete, and goes through paste() for a paste from the
// clipboard. The steps build on each other: the copy fills the clipboard that the later paste
// reads.
TEST_F(TransferTest, CopyAndOtherCommandsOfThePasteRoutine) {
    FolderItem item(target_);
    NseCommand copy;
    copy.commandId = kNseCmdCopy;
    // A copy command without a data object has nothing to put on the clipboard and is answered as
    // not implemented.
    EXPECT_EQ(E_NOTIMPL, item.PasteData(&copy));
    auto data = copyOf({"s0.txt"});
    copy.dataObject = data.get();
    EXPECT_EQ(S_OK, item.PasteData(&copy));
    tvcom::ComPtr<IDataObject> clipboard;
    ASSERT_EQ(S_OK, OleGetClipboard(clipboard.put()));
    // The clipboard's object must carry the same request, seal included, for a later paste to
    // accept it.
    EXPECT_EQ(requestText(data.get()), requestText(clipboard.get()));
    // A paste without a data object takes the clipboard's.
    EXPECT_EQ(NSE_S_COMMAND_DONE, paste(other_, nullptr, DROPEFFECT_COPY));
    EXPECT_EQ(1u, startBodies().size());
    NseCommand other;
    other.commandId = kNseCmdDelete;
    // Commands other than copy and paste are left to others: delete gets E_NOTIMPL here.
    EXPECT_EQ(E_NOTIMPL, item.PasteData(&other));
}

}  // namespace
