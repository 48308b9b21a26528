// The context-menu handler and the command-bar commands on the in-memory
// tree: the handler's forwarding to the module's menu, the commands made of
// the folder item's "CommandMenu" (titles, flags, states, canonical names,
// tooltips from the string table, sub-commands) and invoking one through
// the folder's command routine.
#include <cstring>

#include "ContextMenu.h"
#include "NseTestTree.h"
#include "com_guid.h"
#include "os_resources.h"
#include "shell_clipboard.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// Command ids of the test's command menu.
constexpr UINT kChecked = 1;
// Ids 1 and 2 equal the positions of their items, since the separator takes position 0; the
// tooltip test indexes the command list by id. The sub-menu ids start at 5, clear of 3, the
// position that stands for the id of "More".
constexpr UINT kGrayed = 2;
constexpr UINT kSubFirst = 5;
constexpr UINT kSubSecond = 6;

// The item's menu: "CommandMenu" holding a separator, a checked item, a
// grayed item and an item with a sub-menu, beside an unrelated item.
HMENU commandMenu() {
    HMENU top = CreatePopupMenu();
    HMENU commands = CreatePopupMenu();
    HMENU more = CreatePopupMenu();
    AppendMenuW(more, MF_STRING, kSubFirst, u"First");
    AppendMenuW(more, MF_STRING, kSubSecond, u"Second");
    // The order of these calls fixes the positions the tests rely on: separator 0, "Checked" 1,
    // "Grayed" 2, "More" 3.
    AppendMenuW(commands, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(commands, MF_STRING | MF_CHECKED, kChecked, u"Checked");
    AppendMenuW(commands, MF_STRING | MF_GRAYED, kGrayed, u"Grayed");
    // With MF_POPUP the id argument carries the sub-menu's handle, and the sub-menu then belongs
    // to its parent. Destroying the top menu therefore destroys all three.
    AppendMenuW(commands, MF_POPUP, reinterpret_cast<uintptr_t>(more), u"More");
    // An unrelated item comes first, so the command menu has to be found by its title and not by
    // being at position 0.
    AppendMenuW(top, MF_STRING, 40, u"Other");
    AppendMenuW(top, MF_POPUP, reinterpret_cast<uintptr_t>(commands), u"CommandMenu");
    return top;
}

struct CommandFacts {
    std::u16string title;
    EXPCMDFLAGS flags;
    EXPCMDSTATE state;
    GUID name;
};

CommandFacts factsOf(IExplorerCommand* command) {
    CommandFacts f{};
    LPWSTR title = nullptr;
    EXPECT_EQ(S_OK, command->GetTitle(nullptr, &title));
    // A null title is turned into an empty string, so the comparisons do not tell the two apart.
    // The text is copied before the task memory is freed.
    f.title = title ? title : u"";
    CoTaskMemFree(title);
    EXPECT_EQ(S_OK, command->GetFlags(&f.flags));
    EXPECT_EQ(S_OK, command->GetState(nullptr, FALSE, &f.state));
    EXPECT_EQ(S_OK, command->GetCanonicalName(&f.name));
    return f;
}

std::vector<ComPtr<IExplorerCommand>> drain(IEnumExplorerCommand* list) {
    std::vector<ComPtr<IExplorerCommand>> out;
    // Next hands over a reference with each command. The loop adopts it without adding another,
    // and stops at the first answer that is not S_OK with one element.
    IExplorerCommand* next = nullptr;
    ULONG got = 0;
    while (list->Next(1, &next, &got) == S_OK && got == 1) out.push_back(ComPtr<IExplorerCommand>::adopt(next));
    return out;
}

class ExplorerCommandTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        // This stores the function and does not call it, so each provider gets a menu of its own
        // and the baseline below includes none.
        MemItem::menu = commandMenu;
        menusBefore = tvui::liveMenus();
    }
    void TearDown() override {
        // The provider has to go first: its menu is still alive until then and would be counted as
        // left over. The commands held by the test body are already released.
        provider.reset();
        NseTest::TearDown();
        EXPECT_EQ(menusBefore, tvui::liveMenus()) << "the provider destroys the item's menu";
        tvos::overrideStringResource(kChecked, "");
        tvos::overrideStringResource(kGrayed, "");
    }
    ComPtr<IExplorerCommandProvider> makeProvider() {
        ComPtr<IExplorerCommandProvider> p;
        EXPECT_EQ(S_OK, folder->CreateViewObject(nullptr, IID_IExplorerCommandProvider, p.putVoid()));
        return p;
    }
    std::vector<ComPtr<IExplorerCommand>> commands() {
        // Held in the fixture, so that TearDown decides when the last provider is released and can
        // count the menus afterwards.
        provider = makeProvider();
        ComPtr<IEnumExplorerCommand> list;
        EXPECT_EQ(S_OK, provider->GetCommands(nullptr, IID_IEnumExplorerCommand, list.putVoid()));
        // A failed call leaves no enumerator; returning an empty vector lets the size check in the
        // test report it instead of a null access.
        return list ? drain(list.get()) : std::vector<ComPtr<IExplorerCommand>>{};
    }
    ComPtr<IExplorerCommand> byName(const GUID& name, HRESULT expected = S_OK) {
        // The provider is made on first use and shared by later lookups in the same test.
        if (!provider) provider = makeProvider();
        ComPtr<IExplorerCommand> c;
        // A test that expects a failure passes its code as the second argument and gets a null
        // pointer back.
        EXPECT_EQ(expected, provider->GetCommand(name, IID_IExplorerCommand, c.putVoid()));
        return c;
    }
    ComPtr<IExplorerCommandProvider> provider;
    long menusBefore = 0;
};

TEST_F(ExplorerCommandTest, CommandMenuItemsBecomeCommandsWithTheirFlagsAndStates) {
    const std::vector<ComPtr<IExplorerCommand>> list = commands();
    const struct {
        const char16_t* title;
        EXPCMDFLAGS flags;
        EXPCMDSTATE state;
        UINT nameId;
    } expected[] = {
        {u"", ECF_ISSEPARATOR, ECS_ENABLED, 0},
        {u"Checked", ECF_DEFAULT, ECS_CHECKED, kChecked},
        {u"Grayed", ECF_DEFAULT, ECS_DISABLED, kGrayed},
        // An item with a sub-menu is read by position, which stands for its id.
        {u"More", ECF_HASSUBCOMMANDS, ECS_ENABLED, 3},
    };
    // This must stop the test on a mismatch, because the loop indexes both lists and the lines
    // after it use list[3].
    ASSERT_EQ(std::size(expected), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const CommandFacts f = factsOf(list[i].get());
        EXPECT_EQ(expected[i].title, f.title) << i;
        EXPECT_EQ(expected[i].flags, f.flags) << i;
        EXPECT_EQ(expected[i].state, f.state) << i;
        EXPECT_EQ(NseCommandCanonicalName(expected[i].nameId), f.name) << i;
    }
    GUID name{};
    ASSERT_EQ(S_OK, list[3]->GetCanonicalName(&name));
    GUID printed{};
    // The loop compares names made by NseCommandCanonicalName on the expected side, so an error in
    // that function could go unseen. The printed form is independent of it: EFFE is the mark and
    // 0003 in the third part is the id of "More".
    ASSERT_TRUE(tvcom::parseGuid("{D440A552-EFFE-0003-8271-54B50C4E250D}", &printed));
    EXPECT_EQ(printed, name);
    LPWSTR icon = nullptr;
    EXPECT_EQ(E_NOTIMPL, list[1]->GetIcon(nullptr, &icon));

    // Sub-commands: the sub-menu's items; a command without one has none.
    ComPtr<IEnumExplorerCommand> sub;
    ASSERT_EQ(S_OK, list[3]->EnumSubCommands(sub.put()));
    const std::vector<ComPtr<IExplorerCommand>> subs = drain(sub.get());
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(u"First", factsOf(subs[0].get()).title);
    EXPECT_EQ(NseCommandCanonicalName(kSubSecond), factsOf(subs[1].get()).name);
    ComPtr<IEnumExplorerCommand> none;
    // A command without a sub-menu succeeds with an enumerator that yields nothing, so callers
    // need not treat it as an error.
    ASSERT_EQ(S_OK, list[1]->EnumSubCommands(none.put()));
    EXPECT_TRUE(drain(none.get()).empty());
}

TEST_F(ExplorerCommandTest, GetCommandReadsTheIdOnlyFromAMarkedName) {
    // The id is read from the third part of the name when the second part is 0xEFFE. The name with
    // 0x1234 has matching outer parts and id 1, yet it yields id 0, so the mark alone decides.
    const struct {
        GUID name;
        HRESULT hr;
        const char16_t* title;
    } cases[] = {
        {NseCommandCanonicalName(kGrayed), S_OK, u"Grayed"},
        // First and last parts are not compared.
        {{0x12345678, 0xEFFE, kChecked, {0, 0, 0, 0, 0, 0, 0, 0}}, S_OK, u"Checked"},
        // Not marked: command id 0, the separator.
        {{0xD440A552, 0x1234, kChecked, {0x82, 0x71, 0x54, 0xB5, 0x0C, 0x4E, 0x25, 0x0D}}, S_OK, u""},
        // An id the menu lacks cannot be read.
        {NseCommandCanonicalName(99), E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        ComPtr<IExplorerCommand> command = byName(c.name, c.hr);
        // A null title marks a case that must fail. The loop moves on there, since reading facts
        // from a null command would crash.
        if (!c.title) {
            EXPECT_FALSE(command);
            continue;
        }
        ASSERT_TRUE(command);
        EXPECT_EQ(c.title, factsOf(command.get()).title);
    }
}

TEST_F(ExplorerCommandTest, TooltipIsTheStringAfterItsFirstLineFeed) {
    // The split is at the first line feed only: "Label" is dropped and "Description\nmore" keeps
    // its second line feed.
    tvos::overrideStringResource(kChecked, "Label\nDescription\nmore");
    tvos::overrideStringResource(kGrayed, "Label");
    const struct {
        UINT id;
        HRESULT hr;
        const char16_t* tip;
    } cases[] = {
        {kChecked, S_OK, u"Description\nmore"},
        {kGrayed, E_FAIL, nullptr},    // no line feed
        {kSubFirst, E_FAIL, nullptr},  // no string at all
    };
    const std::vector<ComPtr<IExplorerCommand>> list = commands();
    ASSERT_EQ(4u, list.size());
    ComPtr<IEnumExplorerCommand> sub;
    ASSERT_EQ(S_OK, list[3]->EnumSubCommands(sub.put()));
    const std::vector<ComPtr<IExplorerCommand>> subs = drain(sub.get());
    ASSERT_EQ(2u, subs.size());
    for (const auto& c : cases) {
        // The sub-menu's command is not in the top list, so it is taken from subs; the other two
        // are found at the position equal to their id.
        ComPtr<IExplorerCommand> command = c.id == kSubFirst ? subs[0] : list[c.id];
        ASSERT_TRUE(command) << c.id;
        // Starting from null lets the failing cases show that no text was handed out. Freeing null
        // at the end is harmless, so both outcomes share the same clean-up.
        LPWSTR tip = nullptr;
        EXPECT_EQ(c.hr, command->GetToolTip(nullptr, &tip)) << c.id;
        if (c.tip) {
            ASSERT_TRUE(tip);
            EXPECT_EQ(std::u16string(c.tip), tip);
        } else {
            EXPECT_EQ(nullptr, tip);
        }
        CoTaskMemFree(tip);
    }
}

TEST_F(ExplorerCommandTest, ProviderNeedsACommandMenuWithItems) {
    const struct {
        const char* what;
        // An empty function stands for an item that offers no menu at all; the others build a menu
        // that lacks a usable command menu.
        std::function<HMENU()> menu;
    } cases[] = {
        {"no menu", nullptr},
        {"no command menu",
         [] {
             HMENU m = CreatePopupMenu();
             AppendMenuW(m, MF_STRING, 1, u"Other");
             return m;
         }},
        {"command menu in another case",
         [] {
             HMENU m = CreatePopupMenu();
             HMENU sub = CreatePopupMenu();
             AppendMenuW(sub, MF_STRING, 1, u"One");
             AppendMenuW(m, MF_POPUP, reinterpret_cast<uintptr_t>(sub), u"commandmenu");
             return m;
         }},
        {"empty command menu",
         [] {
             HMENU m = CreatePopupMenu();
             AppendMenuW(m, MF_POPUP, reinterpret_cast<uintptr_t>(CreatePopupMenu()), u"CommandMenu");
             return m;
         }},
    };
    for (const auto& c : cases) {
        // Replaces the fixture's menu for this case. The lower-case title is refused because
        // titles are compared with case, and a command menu without items is refused like a
        // missing one.
        MemItem::menu = c.menu;
        ComPtr<IExplorerCommandProvider> p;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE),
                  folder->CreateViewObject(nullptr, IID_IExplorerCommandProvider, p.putVoid()))
            << c.what;
        EXPECT_FALSE(p) << c.what;
        // Checked inside the loop, so a menu left behind is reported with the case that caused it.
        // The balance must hold although no provider exists to destroy the menu later.
        EXPECT_EQ(menusBefore, tvui::liveMenus()) << c.what << ": the refused menu is destroyed";
    }
}

TEST_F(ExplorerCommandTest, InvokeRunsTheRoutineThenAsksTheFolderItemWhenNobodyHandledIt) {
    std::vector<ComPtr<IExplorerCommand>> list = commands();
    ASSERT_EQ(4u, list.size());
    // No selection, and the folder item leaves the command: it is asked
    // through the routine and once more directly, whose answer is returned.
    MemItem::answers[""] = E_NOTIMPL;
    // Without an item array the command is meant for the folder item, recorded under the empty
    // name. E_NOTIMPL from the routine leads to the direct question, hence two records with the
    // same id.
    EXPECT_EQ(E_NOTIMPL, list[1]->Invoke(nullptr, nullptr));
    ASSERT_EQ(2u, MemItem::commands.size());
    for (const CommandSeen& seen : MemItem::commands) {
        EXPECT_EQ("", seen.item);
        EXPECT_EQ(static_cast<int>(kChecked), seen.commandId);
    }
    // An item that carries it out ends it in the routine.
    MemItem::commands.clear();
    MemItem::answers[""] = NSE_S_COMMAND_DONE;
    // NSE_S_COMMAND_DONE from the item becomes a plain S_OK for the caller, and there is no second
    // question. The command used here is the grayed one: its state does not keep Invoke from
    // running it.
    EXPECT_EQ(S_OK, list[2]->Invoke(nullptr, nullptr));
    ASSERT_EQ(1u, MemItem::commands.size());
    EXPECT_EQ(static_cast<int>(kGrayed), MemItem::commands[0].commandId);

    // A selection goes to its items.
    MemItem::commands.clear();
    IdHolder child(id("top.txt", false));
    // The array takes absolute lists, so the child id is joined to the root's list. The joined
    // list is a separate allocation, freed once the array has been made.
    PIDLIST_ABSOLUTE list1 = ILCombine(rootList, child.p);
    ComPtr<IShellItemArray> items;
    ASSERT_EQ(S_OK, SHCreateShellItemArrayFromIDLists(1, &list1, items.put()));
    ILFree(list1);
    // The folder item would still answer NSE_S_COMMAND_DONE from the step above. The single record
    // under "top.txt" shows that it was not asked.
    MemItem::answers["top.txt"] = NSE_S_COMMAND_DONE;
    EXPECT_EQ(S_OK, list[1]->Invoke(items.get(), nullptr));
    ASSERT_EQ(1u, MemItem::commands.size());
    EXPECT_EQ("top.txt", MemItem::commands[0].item);
}

// ---- the registered handler ----

// A module menu that records what the handler hands it.
struct RecordingMenu : CNseContextMenu {
    std::vector<std::u16string> files;
    bool hadFolder = false;
    // Counts the calls separately because hadFolder is false both when SetFolder was not called
    // and when it was called with a null list.
    int folderCalls = 0;
    // A test sets this to a failure to see how the handler's set-up reacts.
    HRESULT folderAnswer = S_OK;
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT, UINT) override {
        InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, firstId, u"Mine");
        // The code part of the result tells the caller how many command ids were used, here one,
        // starting at firstId.
        return MAKE_HRESULT(0, 0, 1);
    }
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
        // Accepts a verb given as a number, meaning a pointer value below 0x10000, and refuses
        // verb strings and a null info. A null verb counts as number 0, the first item.
        return info && IS_INTRESOURCE(info->lpVerb) ? S_OK : E_INVALIDARG;
    }
    HRESULT SetFolder(PCIDLIST_ABSOLUTE list) override {
        ++folderCalls;
        hadFolder = list != nullptr;
        return folderAnswer;
    }
    HRESULT SetFiles(const std::vector<std::u16string>& paths) override {
        files = paths;
        return S_OK;
    }
};

class HandlerTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        // The handler gets the fixture's own recorder, shared with the test, so what it received
        // can still be read after the handler is gone.
        module.makeMenu = [this] { return recorder; };
        ASSERT_EQ(S_OK, tvshell::createDataObject(files.put()));
        STGMEDIUM medium{TYMED_HGLOBAL, tvshell::makeHDrop({"/home/u/report.pdf", "/home/u/notes.txt"}), nullptr};
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // TRUE passes the medium to the data object, which then frees the memory; the test must
        // not free it as well.
        ASSERT_EQ(S_OK, files->SetData(&format, &medium, TRUE));
    }
    ComPtr<IContextMenu> handler(IDataObject* data, HRESULT expected) {
        ComPtr<IShellExtInit> init;
        EXPECT_EQ(S_OK, tvcom::createAggregatable<CContextMenu>(nullptr, IID_IShellExtInit, init.putVoid()));
        // The folder argument is null, so whatever folder the module's menu receives has to come
        // from the data object.
        EXPECT_EQ(expected, init->Initialize(nullptr, data, nullptr));
        ComPtr<IContextMenu> menu;
        // The menu interface is asked of the same object that was initialized, and is returned
        // even when the set-up was expected to fail.
        EXPECT_EQ(S_OK, init.as(&menu));
        return menu;
    }
    std::shared_ptr<RecordingMenu> recorder = std::make_shared<RecordingMenu>();
    ComPtr<IDataObject> files;
};

TEST_F(HandlerTest, FilesOfAnOrdinaryFolderReachTheModulesMenu) {
    module.bools[kNseCfgOwnMenu] = true;
    ComPtr<IContextMenu> menu = handler(files.get(), S_OK);
    // SetFolder is called for plain files too, once and with a null list; a module's menu has to
    // accept that.
    EXPECT_EQ(1, recorder->folderCalls);
    EXPECT_FALSE(recorder->hadFolder) << "plain files have no id list";
    EXPECT_EQ((std::vector<std::u16string>{u"/home/u/report.pdf", u"/home/u/notes.txt"}), recorder->files);

    HMENU shown = CreatePopupMenu();
    EXPECT_EQ(MAKE_HRESULT(0, 0, 1), menu->QueryContextMenu(shown, 0, 100, 200, CMF_NORMAL));
    EXPECT_EQ(1, GetMenuItemCount(shown));
    // The first free id, 100, is passed through to the module's menu unchanged.
    EXPECT_EQ(100u, GetMenuItemID(shown, 0));
    DestroyMenu(shown);
    CMINVOKECOMMANDINFO info{};
    // The verb is an offset from the first id, so the item shown with id 100 is run as 100 - 100 =
    // 0.
    info.lpVerb = MAKEINTRESOURCEA(0);
    EXPECT_EQ(S_OK, menu->InvokeCommand(&info));

    // The messages and command strings are answered and leave everything.
    char buffer[8] = "keep";
    UINT reserved = 7;
    EXPECT_EQ(S_OK, menu->GetCommandString(0, GCS_VERBW, &reserved, buffer, sizeof buffer));
    EXPECT_STREQ("keep", buffer);
    EXPECT_EQ(7u, reserved);
    ComPtr<IContextMenu3> menu3;
    ASSERT_EQ(S_OK, menu.as(&menu3));
    LRESULT result = 5;
    EXPECT_EQ(S_OK, menu3->HandleMenuMsg2(0x117, 0, 0, &result));
    EXPECT_EQ(5, result);
}

TEST_F(HandlerTest, NamespaceSelectionHandsOverItsIdList) {
    module.bools[kNseCfgOwnMenu] = true;
    IdHolder child(id("top.txt", false));
    PCUITEMID_CHILD ids[] = {reinterpret_cast<PCUITEMID_CHILD>(child.p)};
    ComPtr<IDataObject> selection;
    ASSERT_EQ(S_OK, folder->GetUIObjectOf(nullptr, 1, ids, IID_IDataObject, nullptr, selection.putVoid()));
    // The returned menu is dropped at once; the recorder belongs to the fixture and keeps what it
    // was given.
    handler(selection.get(), S_OK);
    EXPECT_TRUE(recorder->hadFolder);
}

TEST_F(HandlerTest, WithoutDataOrModuleMenuTheHandlerAddsAndRunsNothing) {
    // No data object: the file manager drops the handler.
    module.bools[kNseCfgOwnMenu] = true;
    // The missing data object is noticed before the module's menu is given anything, which the
    // zero call count shows.
    handler(nullptr, static_cast<HRESULT>(0x8007000D));
    EXPECT_EQ(0, recorder->folderCalls);

    // The module's menu refusing its folder fails the set-up.
    recorder->folderAnswer = E_OUTOFMEMORY;
    // The handler returns the menu's own failure code and does not go on to SetFiles.
    handler(files.get(), E_OUTOFMEMORY);
    EXPECT_TRUE(recorder->files.empty()) << "nothing after the first failure";

    // Key 11 off: no implementation, an empty answer and nothing run.
    module.bools[kNseCfgOwnMenu] = false;
    // The refused set-up above left the count at 1. The recorder would still refuse a folder, so
    // the S_OK below also shows that it is not asked.
    recorder->folderCalls = 0;
    ComPtr<IContextMenu> menu = handler(files.get(), S_OK);
    EXPECT_EQ(0, recorder->folderCalls);
    HMENU shown = CreatePopupMenu();
    // A count of zero used ids tells the caller that the menu was left as it was.
    EXPECT_EQ(MAKE_HRESULT(0, 0, 0), menu->QueryContextMenu(shown, 0, 100, 200, CMF_NORMAL));
    EXPECT_EQ(0, GetMenuItemCount(shown));
    DestroyMenu(shown);
    CMINVOKECOMMANDINFO info{};
    // The verb here is number 0, which the recorder would accept, so E_FAIL comes from the handler
    // having no menu behind it.
    EXPECT_EQ(E_FAIL, menu->InvokeCommand(&info));
}

}  // namespace
