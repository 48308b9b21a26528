// The framework tests' fixture: a root folder over the in-memory tree, and
// the check that no task-allocated block is left behind.
#pragma once

#include <gtest/gtest.h>

#include "NseMemTree.h"
#include "com_runtime.h"
#include "shell_scripted.h"

namespace nsetest {

// Gives derived fixtures a root folder bound to a small in-memory tree: A holding B/deep.txt and
// a.txt, with top.txt beside it. SetUp first empties the static records of MemItem and the
// scripted shell, which outlive a test, then installs the module before the folder is created and
// initialized with rootList. A derived SetUp calls this one first when it needs the tree or the
// list.
class NseTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        tvshell::setShellNamer(pathNamer);
        tvshell::ScriptedShell::reset();
        tvshell::ScriptedFileOperations::registerClass();
        tvshell::ScriptedFileOperations::reset();
        tvshell::ShellObjectRecords::reset();
        MemItem::columnState = SHCOLSTATE_ONBYDEFAULT;
        MemItem::resetCounters();
        MemItem::commands.clear();
        MemItem::answers.clear();
        MemItem::objects = nullptr;
        MemItem::menu = nullptr;
        Node* a = tree.add("A", true);
        a->add("B", true)->add("deep.txt", false);
        a->add("a.txt", false);
        tree.add("top.txt", false);
        // A makeRoot set before this SetUp runs is kept, so a fixture can supply its own root
        // item.
        if (!module.makeRoot)
            module.makeRoot = [this](CShellFolder* f) { return new MemItem(&tree, f, nullptr, nullptr, FALSE); };
        NseSetModule(&module);
        rootList = ILAppendID(nullptr, nullptr, TRUE);
        ASSERT_EQ(S_OK, NseCreateShellFolder(nullptr, IID_IShellFolder2, folder.putVoid()));
        tvcom::ComPtr<IPersistFolder> persist;
        ASSERT_EQ(S_OK, folder.as(&persist));
        ASSERT_EQ(S_OK, persist->Initialize(rootList));
    }
    // The folder goes first and both kinds of thread are waited for before the list and module
    // they may use are taken away. Blocks are counted last, once the clipboard and rootList have
    // given up theirs.
    void TearDown() override {
        folder.reset();
        CEnumIDList::WaitAllEnded();
        tvshell::waitShellThreads();
        OleSetClipboard(nullptr);
        ILFree(rootList);
        NseSetModule(nullptr);
        tvshell::setShellNamer(nullptr);
        tvshell::ShellObjectRecords::reset();
        CoUninitialize();
        EXPECT_EQ(0, tvcom::CoTaskMemOutstanding()) << "task-allocated blocks left";
    }
    CShellFolder* root() { return static_cast<CShellFolder*>(folder.get()); }
    // A named id of the tree (task-allocated; the caller frees it).
    static PITEMID_CHILD id(const std::string& name, bool isFolder) {
        return tvshell::makeNamedItemId(isFolder ? kFolderKind : kFileKind, name);
    }

    Node tree;
    TestModule module;
    PIDLIST_ABSOLUTE rootList = nullptr;
    tvcom::ComPtr<IShellFolder2> folder;
};

// Frees an id list at the end of a scope.
struct IdHolder {
    PIDLIST_RELATIVE p;
    explicit IdHolder(PIDLIST_RELATIVE list) : p(list) {}
    ~IdHolder() { ILFree(p); }
    // A copy would free the same list twice.
    IdHolder(const IdHolder&) = delete;
    IdHolder& operator=(const IdHolder&) = delete;
};

}  // namespace nsetest
