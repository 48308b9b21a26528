/* Item-id lists and the shell constants this system's namespace uses.
 *
 * An item-id list is a run of elements, each a little-endian u16 size (the
 * size counts itself) and that many bytes less two, ended by an element of
 * size 0 (two zero bytes). The byte layout is kept exactly, since ids are
 * compared, stored and handed across libraries as bytes. */
#ifndef TV_SHELL_TYPES_H
#define TV_SHELL_TYPES_H

#include "com_base.h"

#pragma pack(push, 1)
struct SHITEMID {
    uint16_t cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)

using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PUIDLIST_RELATIVE = ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PITEMID_CHILD = ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const ITEMIDLIST* const*;

using SHCONTF = DWORD;
using SHGDNF = DWORD;

// Enumeration flags.
constexpr SHCONTF SHCONTF_FOLDERS = 0x20;
constexpr SHCONTF SHCONTF_NONFOLDERS = 0x40;
constexpr SHCONTF SHCONTF_INCLUDEHIDDEN = 0x80;
constexpr SHCONTF SHCONTF_STORAGE = 0x800;
constexpr SHCONTF SHCONTF_NAVIGATION_ENUM = 0x1000;

// Item attributes.
constexpr SFGAOF SFGAO_CANCOPY = 0x1;
constexpr SFGAOF SFGAO_CANMOVE = 0x2;
constexpr SFGAOF SFGAO_CANLINK = 0x4;
constexpr SFGAOF SFGAO_STORAGE = 0x8;
constexpr SFGAOF SFGAO_CANRENAME = 0x10;
constexpr SFGAOF SFGAO_CANDELETE = 0x20;
constexpr SFGAOF SFGAO_HASPROPSHEET = 0x40;
constexpr SFGAOF SFGAO_DROPTARGET = 0x100;
constexpr SFGAOF SFGAO_READONLY = 0x40000;
constexpr SFGAOF SFGAO_STREAM = 0x400000;
constexpr SFGAOF SFGAO_STORAGEANCESTOR = 0x800000;
constexpr SFGAOF SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr SFGAOF SFGAO_FOLDER = 0x20000000;
constexpr SFGAOF SFGAO_FILESYSTEM = 0x40000000;
constexpr SFGAOF SFGAO_HASSUBFOLDER = 0x80000000;
constexpr SFGAOF SFGAO_BROWSABLE = 0x8000000;

// Display-name flags.
constexpr SHGDNF SHGDN_NORMAL = 0x0;
constexpr SHGDNF SHGDN_INFOLDER = 0x1;
constexpr SHGDNF SHGDN_FOREDITING = 0x1000;
constexpr SHGDNF SHGDN_FORADDRESSBAR = 0x4000;
constexpr SHGDNF SHGDN_FORPARSING = 0x8000;
constexpr SIGDN SIGDN_DESKTOPABSOLUTEPARSING = 0x80028000;
constexpr SIGDN SIGDN_DESKTOPABSOLUTEEDITING = 0x8004C000;

// Change notification events and flags.
constexpr LONG SHCNE_RENAMEITEM = 0x1;
constexpr LONG SHCNE_CREATE = 0x2;
constexpr LONG SHCNE_DELETE = 0x4;
constexpr LONG SHCNE_MKDIR = 0x8;
constexpr LONG SHCNE_RMDIR = 0x10;
constexpr LONG SHCNE_ATTRIBUTES = 0x800;
constexpr LONG SHCNE_UPDATEDIR = 0x1000;
constexpr LONG SHCNE_UPDATEITEM = 0x2000;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr UINT SHCNF_IDLIST = 0x0;
constexpr UINT SHCNF_PATHW = 0x5;
constexpr UINT SHCNF_FLUSH = 0x1000;

// Browse and view messages.
constexpr UINT SBSP_SAMEBROWSER = 0x1;
constexpr UINT SBSP_NEWBROWSER = 0x2;
constexpr UINT SBSP_OPENMODE = 0x10;
constexpr UINT SFVM_ADDOBJECT = 0x3;
constexpr UINT SFVM_REMOVEOBJECT = 0x6;

// Column states.
constexpr DWORD SHCOLSTATE_TYPE_STR = 0x1;
constexpr DWORD SHCOLSTATE_TYPE_INT = 0x2;
constexpr DWORD SHCOLSTATE_TYPE_DATE = 0x3;
constexpr DWORD SHCOLSTATE_ONBYDEFAULT = 0x10;
constexpr DWORD SHCOLSTATE_SECONDARYUI = 0x80;
constexpr DWORD SHCOLSTATE_HIDDEN = 0x100;

// Drop effects.
constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;

// File attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Kinds of this system's own item elements (the byte after the size).
constexpr BYTE kItemKindClass = 0x1F;  // a root or class item
constexpr BYTE kItemKindRoot = 0xC0;
constexpr BYTE kItemKindNodeAccount = 0xC1;
constexpr BYTE kItemKindFolder = 0xC2;
constexpr BYTE kItemKindFile = 0xC3;
constexpr BYTE kItemKindExchangeAccount = 0xC4;
constexpr BYTE kItemKindFilesAccount = 0xC8;
constexpr BYTE kItemKindWorkspace = 0xC9;
constexpr BYTE kItemKindContainer = 0xCA;
constexpr BYTE kItemKindCheckouts = 0xD0;
constexpr BYTE kItemKindCheckedOut = 0xD1;

#endif
