/* The scripted shell: the file manager's open windows, as tests and the host
 * program set them up, behind the interfaces the extension walks
 * (IShellWindows, IWebBrowserApp, IServiceProvider, IShellBrowser,
 * IShellView, IFolderView, IPersistFolder2, IShellFolder, IColumnManager),
 * with recorders of what the extension asks of them and of SHChangeNotify.
 *
 * Windows: each has a number (its window handle), a folder id list and,
 * optionally, the child names its folder can parse. The desktop program's
 * requests for a new window on a root (plat_shellsvc.h) appear as windows on
 * "::" + the root's id, and a window added here on such a root counts as
 * shown there: one collection for both.
 *
 * Faults: any step of a window's walk, or of the collection itself, can be
 * told to answer a chosen HRESULT instead (failAt).
 *
 * Parsing names: "::{class id}" is a class element; each "\"-separated part
 * after it is a named element of kind 0xC2 (folder). A local path "/a/b"
 * gives one named element of kind 0xC2 per part. setParser replaces this
 * (the namespace framework installs its own).
 *
 * Thread rule: one process-wide shell; every call locks it; the interfaces
 * may be used from any thread. */
#ifndef TV_SHELL_SCRIPTED_H
#define TV_SHELL_SCRIPTED_H

#include <functional>
#include <string>
#include <vector>

#include "shell_ifaces.h"

// Records one change notification (items are id lists under SHCNF_IDLIST,
// UTF-16 paths under SHCNF_PATHW, anything else ignored).
TVCOM_EXPORT void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);
// Parses through the scripted shell's parser.
TVCOM_EXPORT HRESULT SHParseDisplayName(LPCWSTR name, IBindCtx* bind, PIDLIST_ABSOLUTE* list, SFGAOF in, SFGAOF* out);
// A message to the folder view of the window hwnd (SFVM_ADDOBJECT and
// SFVM_REMOVEOBJECT with an id list in lparam are recorded). The view copies
// an id list it is given; the caller keeps and frees its own.
TVCOM_EXPORT LPARAM SHShellFolderView_Message(HWND hwnd, UINT msg, LPARAM lparam);

namespace tvshell {

// Where a window's walk (or the collection) can be told to fail.
enum class ShellStep {
    Create,           // making the collection (window -1)
    Count,            // its get_Count (window -1)
    Item,             // fetching the window from the collection
    WebBrowserApp,    // QueryInterface for IWebBrowserApp
    ServiceProvider,  // QueryInterface for IServiceProvider
    QueryService,     // the top-level browser service
    ActiveView,       // IShellBrowser::QueryActiveShellView
    FolderView,       // QueryInterface of the view for IFolderView
    GetFolder,        // IFolderView::GetFolder
    ShellFolder,      // QueryInterface of the folder for IShellFolder
    GetCurFolder,     // IPersistFolder2::GetCurFolder
    ParseName,        // IShellFolder::ParseDisplayName
    BrowseObject,
    Quit,
    SelectItems,    // IFolderView::SelectAndPositionItems
    ColumnManager,  // QueryInterface of the view for IColumnManager
    SetColumnInfo,
};
constexpr int kCollection = -1;

struct ShellNotify {
    LONG event;
    UINT flags;
    std::vector<BYTE> item1;  // id list bytes with terminator, or UTF-8 path
    std::vector<BYTE> item2;
};

struct ShellWindowRecord {
    int window;
    UINT flags;                            // browse flags or message number
    std::vector<std::vector<BYTE>> lists;  // id lists concerned
};

struct ShellColumnRecord {
    int window;
    PROPERTYKEY key;
    CM_COLUMNINFO info;
};

struct ShellWindowInfo {
    int window;
    std::vector<BYTE> folder;
    bool open;
};

using ShellParser = std::function<HRESULT(const std::string& name, PIDLIST_ABSOLUTE* list)>;

class TVCOM_EXPORT ScriptedShell {
public:
    // Forgets every window, fault and record, restores the default parser and
    // clears the desktop program's window requests.
    static void reset();

    // Adds a window on the folder (copied); its number, counted from 1.
    static int addWindow(PCIDLIST_ABSOLUTE folder);
    // Adds a window on a parsing name: the parser's result, or 0 and *hr.
    static int addWindow(const std::string& parsingName, HRESULT* hr = nullptr);
    // Children that the window's folder parses (as named elements of kind).
    static void setChildren(int window, const std::vector<std::string>& names, BYTE kind = kItemKindFile);
    // The windows in collection order; closed ones stay listed, not open.
    static std::vector<ShellWindowInfo> windows();
    // step answers hr for window (kCollection for Create and Count); S_OK
    // clears the fault.
    static void failAt(int window, ShellStep step, HRESULT hr);

    static void setParser(ShellParser parser);
    static HRESULT parse(const std::string& name, PIDLIST_ABSOLUTE* list);
    // The parsing name of a list as the default parser writes it.
    static std::string displayName(PCIDLIST_ABSOLUTE list);

    static std::vector<ShellNotify> notifications();
    static std::vector<ShellWindowRecord> browses();
    static std::vector<int> quits();
    static std::vector<ShellWindowRecord> selections();
    static std::vector<ShellWindowRecord> viewMessages();
    static std::vector<ShellColumnRecord> columnInfos();
    static void clearRecords();

    // Registers the collection's class for CoCreateInstance (CLSID_ShellWindows)
    // once per process; reset keeps it.
    static void registerClass();
    // The collection itself, as CoCreateInstance gives it.
    static HRESULT createWindows(IShellWindows** out);
};

// The default parser (see the file comment).
TVCOM_EXPORT HRESULT defaultParse(const std::string& name, PIDLIST_ABSOLUTE* list);

}  // namespace tvshell

#endif
