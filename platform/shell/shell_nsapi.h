/* The shell services a namespace folder uses beyond windows and views: the
 * folder's further interfaces (IShellFolder2, IPersistFolder3,
 * IPersistIDList), bind contexts, shell items and item arrays, the scripted
 * file operation, and recorders standing in for the shell's own objects that
 * a folder asks for (SHCreateShellFolderView, SHCreateDataObject,
 * AssocCreateForClasses, ShellExecuteExW), the drop-target and context-menu
 * interfaces the file manager drives, and the shell's worker threads
 * (SHCreateThread). Names of id lists come from the
 * scripted shell's namer (ScriptedShell::displayName unless one is set).
 *
 * Thread rule: the recorders and the namer are process-wide and locked; the
 * objects may be used from any thread, one at a time. */
#ifndef TV_SHELL_NSAPI_H
#define TV_SHELL_NSAPI_H

#include <functional>
#include <string>
#include <vector>

#include "com_filedialog.h"
#include "shell_clipboard.h"
#include "shell_ifaces.h"
#include "shell_propsys.h"

using SHCOLSTATEF = DWORD;
constexpr SHCOLSTATEF SHCOLSTATE_NOSORTBYFOLDERNESS = 0x800;
constexpr SHCONTF SHCONTF_INIT_ON_FIRST_NEXT = 0x100;
constexpr SFGAOF SFGAO_LINK = 0x10000;
constexpr SFGAOF SFGAO_VALIDATE = 0x01000000;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_CREATE = 0x1000;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr LONG SHCNE_RENAMEFOLDER = 0x20000;
constexpr SIGDN SIGDN_NORMALDISPLAY = 0x0;
constexpr SIGDN SIGDN_FILESYSPATH = 0x80058000;
// A shell item's name within its folder: its parent folder's parsing name
// for it when the parent binds, else the namer's.
constexpr SIGDN SIGDN_PARENTRELATIVEPARSING = 0x80018001;

struct SHCOLUMNID {
    GUID fmtid;
    DWORD pid;
};
struct SHELLDETAILS {
    int fmt;
    int cxChar;
    STRRET str;
};
constexpr int LVCFMT_LEFT = 0x0;
constexpr int LVCFMT_RIGHT = 0x1;
constexpr int LVCFMT_CENTER = 0x2;
constexpr int LVCFMT_NO_TITLE = 0x800000;
constexpr int LVCFMT_LINE_BREAK = 0x100000;
constexpr int LVCFMT_FILL = 0x200000;
constexpr int LVCFMT_WRAP = 0x400000;

struct IEnumExtraSearch;

struct IShellFolder2 : IShellFolder {
    using ComBase = IShellFolder;
    static constexpr const IID& iid() { return IID_IShellFolder2; }
    virtual HRESULT GetDefaultSearchGUID(GUID* guid) = 0;
    virtual HRESULT EnumSearches(IEnumExtraSearch** searches) = 0;
    virtual HRESULT GetDefaultColumn(DWORD reserved, ULONG* sort, ULONG* display) = 0;
    virtual HRESULT GetDefaultColumnState(UINT column, SHCOLSTATEF* state) = 0;
    virtual HRESULT GetDetailsEx(PCUITEMID_CHILD item, const SHCOLUMNID* column, VARIANT* value) = 0;
    virtual HRESULT GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) = 0;
    virtual HRESULT MapColumnToSCID(UINT column, SHCOLUMNID* id) = 0;
};

struct PERSIST_FOLDER_TARGET_INFO {
    PIDLIST_ABSOLUTE pidlTargetFolder;
    WCHAR szTargetParsingName[MAX_PATH];
    WCHAR szNetworkProvider[MAX_PATH];
    DWORD dwAttributes;
    int csidl;
};

struct IPersistFolder3 : IPersistFolder2 {
    using ComBase = IPersistFolder2;
    static constexpr const IID& iid() { return IID_IPersistFolder3; }
    virtual HRESULT InitializeEx(IBindCtx* bind, PCIDLIST_ABSOLUTE root, const PERSIST_FOLDER_TARGET_INFO* info) = 0;
    virtual HRESULT GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO* info) = 0;
};

struct IPersistIDList : IPersist {
    using ComBase = IPersist;
    static constexpr const IID& iid() { return IID_IPersistIDList; }
    virtual HRESULT SetIDList(PCIDLIST_ABSOLUTE list) = 0;
    virtual HRESULT GetIDList(PIDLIST_ABSOLUTE* list) = 0;
};

// IFolderView2's additions that a namespace calls.
constexpr UINT SVGIO_ALLVIEW = 0x2;
struct IFolderView2 : IFolderView {
    using ComBase = IFolderView;
    static constexpr const IID& iid() { return IID_IFolderView2; }
    virtual HRESULT Items(UINT flags, REFIID riid, void** ppv) = 0;
};

struct IFileSystemBindData : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileSystemBindData; }
    virtual HRESULT SetFindData(const WIN32_FIND_DATAW* data) = 0;
    virtual HRESULT GetFindData(WIN32_FIND_DATAW* data) = 0;
};

// The further item interface a copy engine asks for; nothing beyond
// IShellItem is called here.
struct IShellItem2 : IShellItem {
    using ComBase = IShellItem;
    static constexpr const IID& iid() { return IID_IShellItem2; }
};

struct IEnumShellItems;
struct IShellItemArray : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellItemArray; }
    virtual HRESULT BindToHandler(IBindCtx* bind, REFGUID handler, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetPropertyStore(GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetPropertyDescriptionList(REFPROPERTYKEY type, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetAttributes(DWORD how, SFGAOF mask, SFGAOF* attributes) = 0;
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetItemAt(DWORD index, IShellItem** item) = 0;
    virtual HRESULT EnumItems(IEnumShellItems** items) = 0;
};

// File operation flags the namespace sets.
constexpr DWORD FOF_SILENT = 0x4;
constexpr DWORD FOF_NOCONFIRMATION = 0x10;
constexpr DWORD FOF_NOCONFIRMMKDIR = 0x200;
constexpr DWORD FOF_NOCOPYSECURITYATTRIBS = 0x800;
constexpr DWORD FOFX_NOSKIPJUNCTIONS = 0x10000;

struct IFileOperationProgressSink;
struct IFileOperation : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileOperation; }
    virtual HRESULT Advise(IFileOperationProgressSink* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT SetOperationFlags(DWORD flags) = 0;
    virtual HRESULT SetProgressMessage(LPCWSTR message) = 0;
    virtual HRESULT SetProgressDialog(IUnknown* dialog) = 0;
    virtual HRESULT SetProperties(IUnknown* properties) = 0;
    virtual HRESULT SetOwnerWindow(HWND owner) = 0;
    virtual HRESULT ApplyPropertiesToItem(IShellItem* item) = 0;
    virtual HRESULT ApplyPropertiesToItems(IUnknown* items) = 0;
    virtual HRESULT RenameItem(IShellItem* item, LPCWSTR name, IFileOperationProgressSink* sink) = 0;
    virtual HRESULT RenameItems(IUnknown* items, LPCWSTR name) = 0;
    virtual HRESULT MoveItem(IShellItem* item, IShellItem* folder, LPCWSTR name, IFileOperationProgressSink* sink) = 0;
    virtual HRESULT MoveItems(IUnknown* items, IShellItem* folder) = 0;
    virtual HRESULT CopyItem(IShellItem* item, IShellItem* folder, LPCWSTR name, IFileOperationProgressSink* sink) = 0;
    virtual HRESULT CopyItems(IUnknown* items, IShellItem* folder) = 0;
    virtual HRESULT DeleteItem(IShellItem* item, IFileOperationProgressSink* sink) = 0;
    virtual HRESULT DeleteItems(IUnknown* items) = 0;
    virtual HRESULT NewItem(IShellItem* folder, DWORD attributes, LPCWSTR name, LPCWSTR templateName,
                            IFileOperationProgressSink* sink) = 0;
    virtual HRESULT PerformOperations() = 0;
    virtual HRESULT GetAnyOperationsAborted(BOOL* aborted) = 0;
};

// The shell's own objects a folder hands out, stood in for by recorders.
struct IShellFolderViewCB;
struct SFV_CREATE {
    UINT cbSize;
    IShellFolder* pshf;
    IShellView* psvOuter;
    IShellFolderViewCB* psfvcb;
};
TVCOM_EXPORT HRESULT SHCreateShellFolderView(const SFV_CREATE* create, IShellView** view);

// The shell's data object over a selection: it answers the formats set on
// it and asks the inner object (when given) first for every other; SetData
// goes to the inner object first and is kept here when that answers
// E_NOTIMPL. CFSTR_SHELLIDLIST is not served.
TVCOM_EXPORT HRESULT SHCreateDataObject(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items,
                                        IDataObject* inner, REFIID riid, void** ppv);

// Associations asked for a selection: the elements are recorded.
using ASSOCCLASS = int;
constexpr ASSOCCLASS ASSOC_CLASS_CLSID_STR = 6;
constexpr ASSOCCLASS ASSOC_CLASS_FOLDER = 9;
struct ASSOCIATIONELEMENT {
    ASSOCCLASS ac;
    void* hkClass;
    LPCWSTR pszClass;
};
struct IQueryAssociations : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IQueryAssociations; }
};
TVCOM_EXPORT HRESULT AssocCreateForClasses(const ASSOCIATIONELEMENT* elements, ULONG count, REFIID riid, void** ppv);

constexpr ULONG SEE_MASK_CLASSNAME = 0x1;
constexpr ULONG SEE_MASK_IDLIST = 0x4;
constexpr ULONG SEE_MASK_INVOKEIDLIST = 0xC;
constexpr int SW_SHOW = 5;
struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    void* lpIDList;
    LPCWSTR lpClass;  // with SEE_MASK_CLASSNAME
};
// Recorded (texts: the verb, "<mask>/<show>", the file and the class, each
// "" when not given); TRUE.
TVCOM_EXPORT BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// Drag and drop: what the file manager calls on a folder's drop target.
constexpr DWORD MK_SHIFT = 0x4;
constexpr DWORD MK_CONTROL = 0x8;
struct POINTL {
    LONG x;
    LONG y;
};
struct IDropTarget : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IDropTarget; }
    virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
};

// Context menus: the items a menu handler adds and the command the file
// manager invokes, by verb text or by the offset of the chosen item.
constexpr UINT CMF_NORMAL = 0x0;
constexpr UINT CMF_DEFAULTONLY = 0x1;
constexpr UINT CMF_EXPLORE = 0x4;
constexpr UINT GCS_VERBW = 0x4;
// A menu handler's QueryContextMenu result: the number of ids it used.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    const char* lpVerb;  // a verb, or an offset in its low word with the rest 0
    const char* lpParameters;
    const char* lpDirectory;
    int nShow;
    DWORD dwHotKey;
    void* hIcon;
};
// A verb given as the offset of a menu item rather than as text.
inline bool IS_INTRESOURCE(const char* verb) { return (reinterpret_cast<uintptr_t>(verb) >> 16) == 0; }
inline const char* MAKEINTRESOURCEA(UINT offset) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(offset));
}
using HMENU = struct TvMenuHandle*;  // the menu model's handle (ui_menu.h)
struct IContextMenu : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IContextMenu; }
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    virtual HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) = 0;
};

// How the shell hands a handler (menu, property sheet, drop target) the
// folder and the selection it is made for.
using HKEY = struct TvRegistryKey*;
struct IShellExtInit : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellExtInit; }
    virtual HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY programKey) = 0;
};

// A menu handler that also sees the messages of the menus it added (owner-
// drawn items, sub-menus opening).
using LRESULT = intptr_t;
struct IContextMenu2 : IContextMenu {
    using ComBase = IContextMenu;
    static constexpr const IID& iid() { return IID_IContextMenu2; }
    virtual HRESULT HandleMenuMsg(UINT message, WPARAM wparam, LPARAM lparam) = 0;
};
struct IContextMenu3 : IContextMenu2 {
    using ComBase = IContextMenu2;
    static constexpr const IID& iid() { return IID_IContextMenu3; }
    virtual HRESULT HandleMenuMsg2(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) = 0;
};

// Commands of a folder's command bar: title, tooltip, state and flags of
// each, sub-commands, and the provider the folder hands out for them.
using EXPCMDSTATE = DWORD;
constexpr EXPCMDSTATE ECS_ENABLED = 0x0;
constexpr EXPCMDSTATE ECS_DISABLED = 0x1;
constexpr EXPCMDSTATE ECS_HIDDEN = 0x2;
constexpr EXPCMDSTATE ECS_CHECKBOX = 0x4;
constexpr EXPCMDSTATE ECS_CHECKED = 0x8;
using EXPCMDFLAGS = DWORD;
constexpr EXPCMDFLAGS ECF_DEFAULT = 0x0;
constexpr EXPCMDFLAGS ECF_HASSUBCOMMANDS = 0x1;
constexpr EXPCMDFLAGS ECF_HASSPLITBUTTON = 0x2;
constexpr EXPCMDFLAGS ECF_HIDELABEL = 0x4;
constexpr EXPCMDFLAGS ECF_ISSEPARATOR = 0x8;
struct IEnumExplorerCommand;
struct IExplorerCommand : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IExplorerCommand; }
    virtual HRESULT GetTitle(IShellItemArray* items, LPWSTR* title) = 0;
    virtual HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) = 0;
    virtual HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) = 0;
    virtual HRESULT GetCanonicalName(GUID* name) = 0;
    virtual HRESULT GetState(IShellItemArray* items, BOOL slowAllowed, EXPCMDSTATE* state) = 0;
    virtual HRESULT Invoke(IShellItemArray* items, IBindCtx* bind) = 0;
    virtual HRESULT GetFlags(EXPCMDFLAGS* flags) = 0;
    virtual HRESULT EnumSubCommands(IEnumExplorerCommand** commands) = 0;
};
struct IEnumExplorerCommand : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IEnumExplorerCommand; }
    virtual HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumExplorerCommand** copy) = 0;
};
struct IExplorerCommandProvider : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IExplorerCommandProvider; }
    virtual HRESULT GetCommands(IUnknown* site, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetCommand(REFGUID command, REFIID riid, void** ppv) = 0;
};

// A worker of the shell: the routine runs on a new thread (COM initialised
// in a single-threaded apartment with CTF_COINIT_STA), or, with CTF_INSIST
// when no thread can start, on the caller's. FALSE when it did not run.
constexpr DWORD CTF_INSIST = 0x1;
constexpr DWORD CTF_THREAD_REF = 0x2;
constexpr DWORD CTF_PROCESS_REF = 0x4;
constexpr DWORD CTF_COINIT_STA = 0x8;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* data);
TVCOM_EXPORT BOOL SHCreateThread(LPTHREAD_START_ROUTINE routine, void* data, DWORD flags, LPTHREAD_START_ROUTINE sync);

// The parent of the desktop asked of its shell item.
constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5u);
// The desktop folder: it binds a list that starts with a class element
// through a new folder of that class (IPersistFolder) and offers no view
// objects. A shell item binds BHID_SFObject to the folder of its list and
// BHID_PropertyStore through its parent folder's BindToObject; any other
// handler is E_NOTIMPL.
TVCOM_EXPORT HRESULT SHGetDesktopFolder(IShellFolder** folder);
// A new bind context (mode 0, no object parameters).
TVCOM_EXPORT HRESULT CreateBindCtx(DWORD reserved, IBindCtx** bind);
// The shell item of an absolute list (kept as a copy); its display names
// come from the namer.
TVCOM_EXPORT HRESULT SHCreateItemFromIDList(PCIDLIST_ABSOLUTE list, REFIID riid, void** ppv);
// The id list of a shell item (or of an object with IPersistIDList).
TVCOM_EXPORT HRESULT SHGetIDListFromObject(IUnknown* object, PIDLIST_ABSOLUTE* list);
TVCOM_EXPORT HRESULT SHCreateShellItemArrayFromIDLists(UINT count, const ITEMIDLIST* const* lists,
                                                       IShellItemArray** out);
// An item array of the id lists a data object's selection was made from
// (SHCreateDataObject's), E_INVALIDARG for any other object.
TVCOM_EXPORT HRESULT SHCreateShellItemArrayFromDataObject(IDataObject* data, REFIID riid, void** ppv);
// The name of a list as the shell gives it (task-allocated).
TVCOM_EXPORT HRESULT SHGetNameFromIDList(PCIDLIST_ABSOLUTE list, SIGDN kind, LPWSTR* name);

namespace tvshell {

using ShellNamer = std::function<HRESULT(PCIDLIST_ABSOLUTE list, SIGDN kind, std::string* name)>;
// Replaces how SHGetNameFromIDList names lists (an empty function restores
// ScriptedShell::displayName for every kind).
TVCOM_EXPORT void setShellNamer(ShellNamer namer);

// One operation queued on, or run by, a scripted file operation.
struct FileOperationRecord {
    std::string verb;                // "copy", "delete", "new", "perform"
    std::vector<std::string> items;  // the names of the items concerned
    std::string folder;              // the target folder's name
    std::string name;                // a new item's name
    DWORD attributes = 0;
    DWORD flags = 0;  // the operation's flags at the time
    HWND owner = nullptr;
};

class TVCOM_EXPORT ScriptedFileOperations {
public:
    // Makes CoCreateInstance(CLSID_FileOperation) give scripted operations
    // (once per process).
    static void registerClass();
    // Every operation queued and performed since the last reset.
    static std::vector<FileOperationRecord> records();
    // The next PerformOperations answers hr and, when aborted, reports
    // aborted operations.
    static void failNextPerform(HRESULT hr, bool aborted);
    static void reset();
};

struct ShellObjectRecord {
    std::string what;                // "view", "dataobject", "assoc", "execute"
    std::vector<std::string> texts;  // class strings, verbs
    std::vector<std::vector<BYTE>> lists;
    IUnknown* object = nullptr;  // the folder or callback handed over (not held)
};
// Waits until every SHCreateThread worker started so far has ended (tests
// and a library about to unload call it).
TVCOM_EXPORT void waitShellThreads();

class TVCOM_EXPORT ShellObjectRecords {
public:
    static std::vector<ShellObjectRecord> records();
    static void reset();
};

}  // namespace tvshell

#endif
