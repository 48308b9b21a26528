/* The records that cross the namespace item interface: the command record,
 * the column and view-settings records, the configuration keys the framework
 * asks, and the framework's result codes.
 *
 * Interfaces and types keep the shell's names, so item code reads as the
 * shell's documentation does. */
#ifndef TV_NSE_TYPES_H
#define TV_NSE_TYPES_H

#include "shell_nsapi.h"
#include "ui_menu.h"

// An item operation that carried out a command completely; the command
// routine answers S_OK to the shell for it.
constexpr HRESULT NSE_S_COMMAND_DONE = 0x00040E01;
// What the framework answers for an item or child that is not there.
constexpr HRESULT kNseNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// The second character of a find record's short name set to this marks an
// item that stands for a local file, one the store does not hold yet.
constexpr WCHAR kNseLocalFileMarker = 1;
// Every attribute an item may have but the one that asks to check it again.
constexpr SFGAOF kNseAllButValidate = 0xFEFFFFFF;

// Framework verbs of NseCommand::commandId (menu ids of an item's own menu
// are positive).
constexpr int kNseCmdDelete = -1;
constexpr int kNseCmdCopy = -3;
constexpr int kNseCmdProperties = -5;
constexpr int kNseCmdNewFolder = -6;
constexpr int kNseCmdPaste = -7;

struct NseCommand {
    HWND owner = nullptr;
    int commandId = 0;
    const char* verb = nullptr;
    DWORD dropEffect = DROPEFFECT_NONE;
    IDataObject* dataObject = nullptr;
    IShellItemArray* selection = nullptr;
    IFileOperation* fileOperation = nullptr;  // made by the item on first need; the routine releases it
    IUnknown* site = nullptr;
    void* scratch = nullptr;  // heap block an item may attach; the routine frees it
    // Set by CopyItemsHere for a move: the originals are deleted by
    // NsePerformCommand once the copy has ended whole.
    bool deleteAfterCopy = false;
};

// Column flags.
constexpr DWORD kNseColumnWritable = 0x1;
constexpr DWORD kNseColumnNoScid = 0x2;

struct NseColumnInfo {
    PROPERTYKEY key;
    SHCOLSTATEF state;
    DWORD flags;
};

using FOLDERLOGICALVIEWMODE = int;
using FOLDERFLAGS = DWORD;
struct NseFolderViewSettings {
    PROPERTYKEY groupBy;
    BOOL groupAscending;
    UINT groupSubsetCount;
    FOLDERLOGICALVIEWMODE viewMode;
    UINT iconSize;
    FOLDERFLAGS flagsMask;
    FOLDERFLAGS flagsValue;
};

using EXPLORERPANESTATE = DWORD;
using SVSIF = UINT;
constexpr SVSIF SVSI_SELECT = 0x1;
constexpr SVSIF SVSI_EDIT = 0x3;
constexpr SVSIF SVSI_DESELECTOTHERS = 0x4;
constexpr SVSIF SVSI_ENSUREVISIBLE = 0x8;

// Kinds of GetObjectOf.
enum NseObjectKind { kNseUiObject = 0, kNseViewObject = 1, kNseBoundObject = 2, kNseBoundStorage = 3 };

// Reasons of Refresh.
enum NseRefreshReason { kNseRefreshValidate = 0, kNseRefreshView = 1 };

// Configuration keys the framework asks of the module.
enum NseConfigKey {
    kNseCfgDataFormats = 3,
    kNseCfgOwnMenu = 11,
    kNseCfgStripProtocol = 12,
    kNseCfgIdentityPath = 17,
    kNseCfgNoTieBreak = 18,
    kNseCfgInfoTips = 19,
    kNseCfgItemDisplayName = 20,
    kNseCfgItemObjects = 21,
    kNseCfgIconIndex = 22,
    kNseCfgOverlays = 23,
    kNseCfgNoDetailsPane = 24,
    kNseCfgNoPreviewPane = 25,
    kNseCfgNoNavigationPane = 26,
    kNseCfgNoCreateNotify = 27,
    kNseCfgRootAttributes = 29,
    kNseCfgMaxNameLength = 30,
    kNseCfgMaxPathLength = 31,
    kNseCfgValidChars = 32,
    kNseCfgInvalidChars = 33,
    kNseCfgCopyHook = 34,
    kNseCfgPerMachine = 35,
};

#endif
