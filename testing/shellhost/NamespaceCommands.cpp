// The host's namespace commands: binding the root folder of the loaded class
// and walking it the way the file manager does (listing, attributes, names,
// ids, renaming, copying to the clipboard, properties), putting local files
// on the clipboard, and acting on it the way the file manager does: new
// folders, deleting, pasting and menu commands through the folder's context
// menus, dropping local files through its drop target.
#include <cstdio>
#include <memory>

#include "ShellHost.h"
#include "com_guid.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_clipboard.h"
#include "shell_folderifaces.h"
#include "shell_idlist.h"
#include "shell_nsapi.h"
#include "shell_scripted.h"
#include "ui_menu.h"

namespace tvhost {

namespace {

using tvcom::ComPtr;

constexpr HRESULT kNotBound = E_UNEXPECTED;
// The display names a listing row shows.
constexpr SHGDNF kRowName = SHGDN_INFOLDER;
// Longest property text a row shows.
constexpr DWORD kShownMax = 512;
// Longest list of ids a script names in one line.
constexpr size_t kIdBytesMax = 4096;
// The command ids a context menu may use, as the file manager offers them.
constexpr UINT kFirstMenuId = 1;
constexpr UINT kLastMenuId = 0x7FFF;
// Longest menu item text a row shows.
constexpr UINT kMenuTextMax = 256;
// A menu verb given by the offset of its item: "#<offset>".
constexpr char kOffsetMark = '#';
// The menu "verb" that only lists the menu.
constexpr char kListOnly[] = "-";
// The offset column of a sub-menu's row.
constexpr char kSubMenuMark[] = "+";
constexpr WCHAR kPreferredDropEffect[] = u"Preferred DropEffect";

// Keys "prop" knows by name.
const struct {
    const char* name;
    PROPERTYKEY key;
} kKeys[] = {
    {"ItemNameDisplay", PKEY_ItemNameDisplay},
    {"ParsingName", PKEY_ParsingName},
    {"FileAttributes", PKEY_FileAttributes},
    {"SFGAOFlags", PKEY_SFGAOFlags},
    {"Volume_IsRoot", PKEY_Volume_IsRoot},
    {"ItemPathDisplay", PKEY_ItemPathDisplay},
    {"ItemFolderPathDisplay", PKEY_ItemFolderPathDisplay},
    {"ItemFolderPathDisplayNarrow", PKEY_ItemFolderPathDisplayNarrow},
    {"ItemPathDisplayNarrow", PKEY_ItemPathDisplayNarrow},
    {"ItemType", PKEY_ItemType},
};

struct Session {
    ComPtr<IShellFolder> root;
};

// Frees a list at the end of a scope.
struct ListHolder {
    PIDLIST_RELATIVE p = nullptr;
    ~ListHolder() { ILFree(p); }
};

bool parseHex(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty() || path == "\\" || path == ".") return out;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t next = path.find('\\', at);
        out.push_back(path.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

// The child id of one element in folder.
HRESULT parseElement(IShellFolder* folder, const std::string& element, ListHolder* id) {
    std::u16string wide = tvcom::utf8ToUtf16(element);
    ULONG eaten = 0;
    return folder->ParseDisplayName(nullptr, nullptr, &wide[0], &eaten, &id->p, nullptr);
}

// The folder a path names ("\" or "." the root).
HRESULT folderAt(Session& s, const std::string& path, ComPtr<IShellFolder>* out) {
    if (!s.root) return kNotBound;
    ComPtr<IShellFolder> current = s.root;
    for (const std::string& element : splitPath(path)) {
        ListHolder id;
        HRESULT hr = parseElement(current.get(), element, &id);
        if (FAILED(hr)) return hr;
        ComPtr<IShellFolder> next;
        hr = current->BindToObject(id.p, nullptr, IID_IShellFolder, next.putVoid());
        if (FAILED(hr)) return hr;
        current = std::move(next);
    }
    *out = std::move(current);
    return S_OK;
}

// The parent folder of the item a path names, and the item's id.
HRESULT itemAt(Session& s, const std::string& path, ComPtr<IShellFolder>* parent, ListHolder* id) {
    std::vector<std::string> parts = splitPath(path);
    if (parts.empty()) return E_INVALIDARG;
    const std::string last = parts.back();
    parts.pop_back();
    std::string parentPath;
    for (const std::string& p : parts) parentPath += (parentPath.empty() ? "" : "\\") + p;
    HRESULT hr = folderAt(s, parentPath, parent);
    if (FAILED(hr)) return hr;
    return parseElement(parent->get(), last, id);
}

std::string nameOf(IShellFolder* folder, PCUITEMID_CHILD id, SHGDNF flags, HRESULT* hr) {
    STRRET name{};
    *hr = folder->GetDisplayNameOf(id, flags, &name);
    if (FAILED(*hr)) return std::string();
    const std::string text = tvcom::utf16ToUtf8(name.pOleStr);
    CoTaskMemFree(name.pOleStr);
    return text;
}

HRESULT bindCommand(Session& s, ScriptHost& host, const ScriptHost::Args& args, Reply& reply) {
    if (!args.empty()) return E_INVALIDARG;
    if (!host.factory()) {
        const HRESULT hr = host.library().getClassObject(host.clsid(), IID_IClassFactory,
                                                         reinterpret_cast<void**>(&host.factorySlot()));
        if (FAILED(hr)) return hr;
    }
    s.root.reset();
    HRESULT hr = host.factory()->CreateInstance(nullptr, IID_IShellFolder, s.root.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IPersistFolder> persist;
    hr = s.root.as(&persist);
    ListHolder rootList;
    rootList.p = tvshell::makeClassItemId(host.clsid());
    if (SUCCEEDED(hr)) hr = rootList.p ? persist->Initialize(rootList.p) : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        s.root.reset();
        return hr;
    }
    reply.answers.push_back(tvshell::ScriptedShell::displayName(rootList.p));
    return S_OK;
}

HRESULT enumCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    uint32_t flags = 0;
    if (args.size() != 2 || !parseHex(args[1], &flags)) return E_INVALIDARG;
    ComPtr<IShellFolder> folder;
    HRESULT hr = folderAt(s, args[0], &folder);
    if (FAILED(hr)) return hr;
    ComPtr<IEnumIDList> items;
    hr = folder->EnumObjects(nullptr, flags, items.put());
    if (FAILED(hr)) return hr;
    size_t count = 0;
    for (;;) {
        PITEMID_CHILD id = nullptr;
        ULONG fetched = 0;
        if (items->Next(1, &id, &fetched) != S_OK || fetched != 1) break;
        ++count;
        HRESULT nameHr = S_OK;
        const std::string name = nameOf(folder.get(), id, kRowName, &nameHr);
        SFGAOF attrs = SFGAO_FOLDER | SFGAO_STREAM;
        PCUITEMID_CHILD ids[1] = {id};
        if (FAILED(folder->GetAttributesOf(1, ids, &attrs))) attrs = 0;
        reply.rows.push_back(escapeText(name) + "\t" + hex32(attrs));
        ILFree(id);
    }
    reply.answers.push_back(std::to_string(count));
    return S_OK;
}

HRESULT attrsCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    uint32_t mask = 0;
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !parseHex(args[1], &mask))) return E_INVALIDARG;
    ComPtr<IShellFolder> parent;
    ListHolder id;
    HRESULT hr = itemAt(s, args[0], &parent, &id);
    if (FAILED(hr)) return hr;
    SFGAOF attrs = mask;
    PCUITEMID_CHILD ids[1] = {id.p};
    hr = parent->GetAttributesOf(1, ids, &attrs);
    if (SUCCEEDED(hr)) reply.answers.push_back(hex32(attrs));
    return hr;
}

HRESULT nameCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    uint32_t flags = 0;
    if (args.size() != 2 || !parseHex(args[1], &flags)) return E_INVALIDARG;
    ComPtr<IShellFolder> parent;
    ListHolder id;
    HRESULT hr = itemAt(s, args[0], &parent, &id);
    if (FAILED(hr)) return hr;
    const std::string name = nameOf(parent.get(), id.p, flags, &hr);
    if (SUCCEEDED(hr)) reply.answers.push_back(escapeText(name));
    return hr;
}

HRESULT idchildCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() != 2 || args[1].size() % 2 != 0 || args[1].size() / 2 > kIdBytesMax) return E_INVALIDARG;
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < args[1].size(); i += 2) {
        uint32_t b = 0;
        if (!parseHex(args[1].substr(i, 2), &b)) return E_INVALIDARG;
        bytes.push_back(static_cast<BYTE>(b));
    }
    // The bytes come from the script: only a well-formed list is handed on.
    bytes.push_back(0);
    bytes.push_back(0);
    ListHolder id;
    id.p = tvshell::ilFromBytes(bytes.data(), bytes.size());
    if (!id.p) return E_INVALIDARG;
    ComPtr<IShellFolder> folder;
    HRESULT hr = folderAt(s, args[0], &folder);
    if (FAILED(hr)) return hr;
    const std::string name = nameOf(folder.get(), id.p, kRowName, &hr);
    if (SUCCEEDED(hr)) reply.answers.push_back(escapeText(name));
    return hr;
}

HRESULT renameCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() != 2) return E_INVALIDARG;
    ComPtr<IShellFolder> parent;
    ListHolder id;
    HRESULT hr = itemAt(s, args[0], &parent, &id);
    if (FAILED(hr)) return hr;
    ListHolder renamed;
    const std::u16string name = tvcom::utf8ToUtf16(args[1]);
    hr = parent->SetNameOf(nullptr, id.p, name.c_str(), SHGDN_NORMAL, &renamed.p);
    if (FAILED(hr)) return hr;
    reply.answers.push_back(escapeText(nameOf(parent.get(), renamed.p, kRowName, &hr)));
    return hr;
}

// The items of one folder that paths name, as the file manager selects.
struct Selection {
    ComPtr<IShellFolder> parent;
    std::vector<std::unique_ptr<ListHolder>> ids;
    std::vector<PCUITEMID_CHILD> raw() const {
        std::vector<PCUITEMID_CHILD> out;
        for (const auto& h : ids) out.push_back(h->p);
        return out;
    }
};

HRESULT selectionAt(Session& s, const std::vector<std::string>& paths, Selection* out) {
    if (paths.empty()) return E_INVALIDARG;
    std::string parentName;
    for (const std::string& path : paths) {
        ComPtr<IShellFolder> p;
        out->ids.push_back(std::make_unique<ListHolder>());
        const HRESULT hr = itemAt(s, path, &p, out->ids.back().get());
        if (FAILED(hr)) return hr;
        // One selection is one folder's items.
        const std::string here = path.substr(0, path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\'));
        if (!out->parent) {
            out->parent = p;
            parentName = here;
        } else if (here != parentName) {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

HRESULT copyCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    Selection selection;
    HRESULT hr = selectionAt(s, args, &selection);
    if (FAILED(hr)) return hr;
    const std::vector<PCUITEMID_CHILD> raw = selection.raw();
    ComPtr<IDataObject> data;
    hr = selection.parent->GetUIObjectOf(nullptr, static_cast<UINT>(raw.size()), raw.data(), IID_IDataObject, nullptr,
                                         data.putVoid());
    if (FAILED(hr)) return hr;
    hr = OleSetClipboard(data.get());
    if (SUCCEEDED(hr)) reply.answers.push_back(std::to_string(raw.size()));
    return hr;
}

bool isRootPath(const std::string& path) { return splitPath(path).empty(); }

// A context menu: a selection's from its folder, or, without a selection,
// the folder background's from the folder's view objects.
HRESULT menuOf(const Selection& selection, IShellFolder* background, ComPtr<IContextMenu>* menu) {
    if (background) return background->CreateViewObject(nullptr, IID_IContextMenu, menu->putVoid());
    const std::vector<PCUITEMID_CHILD> raw = selection.raw();
    return selection.parent->GetUIObjectOf(nullptr, static_cast<UINT>(raw.size()), raw.data(), IID_IContextMenu,
                                           nullptr, menu->putVoid());
}

// One row per menu item: its offset, text and state (a separator shows as
// "-", a sub-menu's offset as "+"); sub-menus are not opened, unless
// nested: then each of their rows follows its sub-menu's, marked with one
// ">" per level.
void listMenu(HMENU menu, Reply& reply, bool nested = false, const std::string& level = std::string()) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        WCHAR text[kMenuTextMax] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = text;
        info.cch = kMenuTextMax;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        if (info.fType & MFT_SEPARATOR) {
            reply.rows.push_back(level + "-");
            continue;
        }
        // A sub-menu has no id of its own to invoke.
        const std::string offset = info.hSubMenu ? std::string(kSubMenuMark) : std::to_string(info.wID - kFirstMenuId);
        reply.rows.push_back(level + offset + "\t" + escapeText(tvcom::utf16ToUtf8(text)) + "\t" + hex32(info.fState));
        if (nested && info.hSubMenu) listMenu(info.hSubMenu, reply, true, level + ">");
    }
}

// Fills a popup menu from the handler, lists it when asked (answer: the
// number of ids it used) and invokes the verb: a text, or "#<offset>".
HRESULT runMenu(IContextMenu* handler, const std::string& verb, bool list, Reply& reply, bool nested = false) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return E_OUTOFMEMORY;
    HRESULT hr = handler->QueryContextMenu(menu, 0, kFirstMenuId, kLastMenuId, CMF_NORMAL);
    if (SUCCEEDED(hr) && list) {
        listMenu(menu, reply, nested);
        reply.answers.push_back(std::to_string(hr & 0xFFFF));
    }
    DestroyMenu(menu);
    if (FAILED(hr) || verb == kListOnly) return hr;
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    if (!verb.empty() && verb[0] == kOffsetMark) {
        uint32_t offset = 0;
        // An offset names one of the ids the handler used.
        if (!parseHex(verb.substr(1), &offset) || offset > kLastMenuId - kFirstMenuId) return E_INVALIDARG;
        info.lpVerb = MAKEINTRESOURCEA(offset);
    } else {
        info.lpVerb = verb.c_str();
    }
    return handler->InvokeCommand(&info);
}

HRESULT newfolderCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() != 1) return E_INVALIDARG;
    ComPtr<IShellFolder> folder;
    HRESULT hr = folderAt(s, args[0], &folder);
    if (FAILED(hr)) return hr;
    ComPtr<IContextMenu> menu;
    hr = menuOf(Selection(), folder.get(), &menu);
    if (FAILED(hr)) return hr;
    return runMenu(menu.get(), "NewFolder", false, reply);
}

HRESULT deleteCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    Selection selection;
    HRESULT hr = selectionAt(s, args, &selection);
    if (FAILED(hr)) return hr;
    ComPtr<IContextMenu> menu;
    hr = menuOf(selection, nullptr, &menu);
    if (FAILED(hr)) return hr;
    hr = runMenu(menu.get(), "delete", false, reply);
    if (SUCCEEDED(hr)) reply.answers.push_back(std::to_string(selection.ids.size()));
    return hr;
}

// A data object offering the paths as a file-drop list.
HRESULT fileDropData(const std::vector<std::string>& paths, ComPtr<IDataObject>* data) {
    HRESULT hr = tvshell::createDataObject(data->put());
    if (FAILED(hr)) return hr;
    HGLOBAL drop = tvshell::makeHDrop(paths);
    if (!drop) return E_OUTOFMEMORY;
    hr = tvshell::setDataBytes(data->get(), CF_HDROP, GlobalLock(drop), GlobalSize(drop));
    GlobalUnlock(drop);
    GlobalFree(drop);
    return hr;
}

// Local files put on the clipboard as the file manager's copy puts them: a
// file-drop list of the paths.
HRESULT copyfilesCommand(Session&, const ScriptHost::Args& args, Reply&) {
    if (args.empty()) return E_INVALIDARG;
    ComPtr<IDataObject> data;
    const HRESULT hr = fileDropData(args, &data);
    return FAILED(hr) ? hr : OleSetClipboard(data.get());
}

// The clipboard's data pasted into a folder through its background menu;
// "copy" or "move" is set on the clipboard's data first as the file manager
// marks a cut or a copy.
HRESULT pasteCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.empty() || args.size() > 2) return E_INVALIDARG;
    DWORD effect = DROPEFFECT_NONE;
    if (args.size() == 2) {
        if (args[1] == "copy")
            effect = DROPEFFECT_COPY;
        else if (args[1] == "move")
            effect = DROPEFFECT_MOVE;
        else
            return E_INVALIDARG;
    }
    ComPtr<IShellFolder> folder;
    HRESULT hr = folderAt(s, args[0], &folder);
    if (FAILED(hr)) return hr;
    ComPtr<IDataObject> data;
    if (effect != DROPEFFECT_NONE && SUCCEEDED(OleGetClipboard(data.put()))) {
        hr = tvshell::setDataBytes(data.get(), static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kPreferredDropEffect)),
                                   &effect, sizeof effect);
        if (FAILED(hr)) return hr;
    }
    ComPtr<IContextMenu> menu;
    hr = menuOf(Selection(), folder.get(), &menu);
    if (FAILED(hr)) return hr;
    return runMenu(menu.get(), "paste", false, reply);
}

// Local files dropped on a folder: the root's view drop target, or the drop
// target its parent hands out for a child folder. Answers: the effect the
// target accepted on entering, the effect of the drop, and the owner window
// handed to the extension when there is one.
HRESULT dropCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    uint32_t allowed = 0;
    if (args.size() < 3 || !parseHex(args[1], &allowed)) return E_INVALIDARG;
    // "owner=<hex>": the window whose view shows the folder holding the
    // target, as when the user drops inside an open window.
    size_t first = 2;
    uint32_t ownerValue = 0;
    const std::string ownerPrefix = "owner=";
    if (args[2].rfind(ownerPrefix, 0) == 0) {
        if (args.size() < 4 || !parseHex(args[2].substr(ownerPrefix.size()), &ownerValue)) return E_INVALIDARG;
        first = 3;
    }
    const HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(ownerValue));
    const std::vector<std::string> paths(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    ComPtr<IDropTarget> target;
    HRESULT hr = S_OK;
    ComPtr<IShellView> view;
    if (isRootPath(args[0])) {
        if (!s.root) return kNotBound;
        hr = s.root->CreateViewObject(owner, IID_IDropTarget, target.putVoid());
    } else {
        ComPtr<IShellFolder> parent;
        ListHolder id;
        hr = itemAt(s, args[0], &parent, &id);
        if (SUCCEEDED(hr) && owner) hr = parent->CreateViewObject(owner, IID_IShellView, view.putVoid());
        PCUITEMID_CHILD ids[1] = {id.p};
        if (SUCCEEDED(hr)) hr = parent->GetUIObjectOf(owner, 1, ids, IID_IDropTarget, nullptr, target.putVoid());
    }
    if (FAILED(hr)) return hr;
    ComPtr<IDataObject> data;
    hr = fileDropData(paths, &data);
    if (FAILED(hr)) return hr;
    const POINTL at{0, 0};
    DWORD effect = allowed;
    hr = target->DragEnter(data.get(), 0, at, &effect);
    if (FAILED(hr)) return hr;
    reply.answers.push_back(hex32(effect));
    effect = allowed;
    hr = target->Drop(data.get(), 0, at, &effect);
    reply.answers.push_back(hex32(effect));
    if (owner) reply.answers.push_back(hex32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner))));
    return hr;
}

// An item's context menu (the root background's for "\\"), listed, with
// one verb invoked.
HRESULT menuCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() < 2) return E_INVALIDARG;
    const std::vector<std::string> names(args.begin(), args.end() - 1);
    Selection selection;
    ComPtr<IShellFolder> background;
    HRESULT hr = S_OK;
    if (names.size() == 1 && isRootPath(names[0])) {
        if (!s.root) return kNotBound;
        background = s.root;
    } else {
        hr = selectionAt(s, names, &selection);
    }
    if (FAILED(hr)) return hr;
    ComPtr<IContextMenu> menu;
    hr = menuOf(selection, background.get(), &menu);
    if (FAILED(hr)) return hr;
    return runMenu(menu.get(), args.back(), true, reply);
}

// The menu the extension adds to the file manager's menu of local files:
// its registered context-menu handler, initialised with the paths as the
// file manager's drop list, listed with its sub-menus, and one verb invoked.
HRESULT fileMenuCommand(ScriptHost& host, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() < 2) return E_INVALIDARG;
    const std::vector<std::string> paths(args.begin(), args.end() - 1);
    ComPtr<IClassFactory> factory;
    HRESULT hr = host.library().getClassObject(CLSID_ContextMenu, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IShellExtInit> init;
    hr = factory->CreateInstance(nullptr, IID_IShellExtInit, init.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IDataObject> data;
    hr = fileDropData(paths, &data);
    if (SUCCEEDED(hr)) hr = init->Initialize(nullptr, data.get(), nullptr);
    if (FAILED(hr)) return hr;
    ComPtr<IContextMenu> menu;
    hr = init->QueryInterface(IID_IContextMenu, menu.putVoid());
    if (FAILED(hr)) return hr;
    return runMenu(menu.get(), args.back(), true, reply, true);
}

// A folder's command-bar commands, one row each (title, flags, state and
// canonical name; answer: their number); with a hex index, that command is
// invoked for the folder itself.
HRESULT commandsCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.empty() || args.size() > 2) return E_INVALIDARG;
    uint32_t pick = 0;
    if (args.size() == 2 && !parseHex(args[1], &pick)) return E_INVALIDARG;
    ComPtr<IShellFolder> folder;
    HRESULT hr = folderAt(s, args[0], &folder);
    if (FAILED(hr)) return hr;
    ComPtr<IExplorerCommandProvider> provider;
    hr = folder->CreateViewObject(nullptr, IID_IExplorerCommandProvider, provider.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumExplorerCommand> list;
    hr = provider->GetCommands(nullptr, IID_IEnumExplorerCommand, list.putVoid());
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IExplorerCommand>> commands;
    IExplorerCommand* next = nullptr;
    ULONG got = 0;
    while (list->Next(1, &next, &got) == S_OK && got == 1) {
        ComPtr<IExplorerCommand> command = ComPtr<IExplorerCommand>::adopt(next);
        LPWSTR title = nullptr;
        EXPCMDFLAGS flags = 0;
        EXPCMDSTATE state = 0;
        GUID name{};
        hr = command->GetTitle(nullptr, &title);
        if (SUCCEEDED(hr)) hr = command->GetFlags(&flags);
        if (SUCCEEDED(hr)) hr = command->GetState(nullptr, FALSE, &state);
        if (SUCCEEDED(hr)) hr = command->GetCanonicalName(&name);
        const std::string text = title ? tvcom::utf16ToUtf8(title) : std::string();
        CoTaskMemFree(title);
        if (FAILED(hr)) return hr;
        reply.rows.push_back(escapeText(text) + "\t" + hex32(flags) + "\t" + hex32(state) + "\t" +
                             tvcom::formatGuid(name));
        commands.push_back(std::move(command));
    }
    reply.answers.push_back(std::to_string(commands.size()));
    if (args.size() < 2) return S_OK;
    if (pick >= commands.size()) return E_INVALIDARG;
    return commands[pick]->Invoke(nullptr, nullptr);
}

// A file or folder made in a folder as the copy engine makes one: through
// the folder's transfer destination. Answers: the new item's name and the
// attributes its resources report.
HRESULT createCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    uint32_t attributes = 0, flags = 0;
    if (args.size() < 3 || args.size() > 4 || !parseHex(args[2], &attributes) ||
        (args.size() == 4 && !parseHex(args[3], &flags)))
        return E_INVALIDARG;
    ComPtr<IShellFolder> folder;
    HRESULT hr = folderAt(s, args[0], &folder);
    if (FAILED(hr)) return hr;
    ComPtr<ITransferDestination> destination;
    hr = folder->CreateViewObject(nullptr, IID_ITransferDestination, destination.putVoid());
    if (FAILED(hr)) return hr;
    const std::u16string name = tvcom::utf8ToUtf16(args[1]);
    ComPtr<IShellItem> item;
    ComPtr<IShellItemResources> resources;
    hr = destination->CreateItem(name.c_str(), attributes, 0, flags, IID_IShellItem, item.putVoid(),
                                 IID_IShellItemResources, resources.putVoid());
    if (FAILED(hr)) return hr;
    LPWSTR shown = nullptr;
    hr = item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &shown);
    if (FAILED(hr)) return hr;
    reply.answers.push_back(escapeText(tvcom::utf16ToUtf8(shown)));
    CoTaskMemFree(shown);
    DWORD made = 0;
    hr = resources->GetAttributes(&made);
    if (SUCCEEDED(hr)) reply.answers.push_back(hex32(made));
    return hr;
}

HRESULT propCommand(Session& s, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() != 2) return E_INVALIDARG;
    const PROPERTYKEY* key = nullptr;
    for (const auto& k : kKeys)
        if (args[1] == k.name) key = &k.key;
    if (!key) return E_INVALIDARG;
    ComPtr<IShellFolder> parent;
    ListHolder id;
    HRESULT hr = itemAt(s, args[0], &parent, &id);
    if (FAILED(hr)) return hr;
    ComPtr<IShellFolder2> folder2;
    hr = parent.as(&folder2);
    if (FAILED(hr)) return hr;
    const SHCOLUMNID column{key->fmtid, key->pid};
    tvshell::ScopedPropVariant value;
    hr = folder2->GetDetailsEx(id.p, &column, &value.v);
    if (FAILED(hr)) return hr;
    WCHAR shown[kShownMax];
    hr = PSFormatForDisplay(*key, value.v, PDFF_DEFAULT, shown, kShownMax);
    if (SUCCEEDED(hr)) reply.answers.push_back(escapeText(tvcom::utf16ToUtf8(shown)));
    return hr;
}

}  // namespace

void addNamespaceCommands(ScriptHost& host) {
    auto session = std::make_shared<Session>();
    host.addCommand("bind", [session](ScriptHost& h, const ScriptHost::Args& a, Reply& r) {
        return bindCommand(*session, h, a, r);
    });
    const struct {
        const char* word;
        HRESULT (*run)(Session&, const ScriptHost::Args&, Reply&);
    } commands[] = {{"enum", enumCommand},         {"attrs", attrsCommand},         {"name", nameCommand},
                    {"idchild", idchildCommand},   {"rename", renameCommand},       {"copy", copyCommand},
                    {"prop", propCommand},         {"newfolder", newfolderCommand}, {"delete", deleteCommand},
                    {"paste", pasteCommand},       {"drop", dropCommand},           {"menu", menuCommand},
                    {"commands", commandsCommand}, {"create", createCommand},       {"copyfiles", copyfilesCommand}};
    for (const auto& c : commands) {
        auto run = c.run;
        host.addCommand(
            c.word, [session, run](ScriptHost&, const ScriptHost::Args& a, Reply& r) { return run(*session, a, r); });
    }
    host.addCommand("filemenu", fileMenuCommand);
}

}  // namespace tvhost
