/* The module the framework asks for configuration, file systems, registry
 * scripts, copy-hook decisions and menus, and the per-namespace file system
 * that makes root items.
 *
 * Thread rule: the module pointer is set once before any folder is made and
 * read from any thread; a module's answers must be safe from any thread. */
#ifndef TV_NSE_MODULE_H
#define TV_NSE_MODULE_H

#include <map>
#include <memory>
#include <string>

#include "NseTypes.h"

class CNseItem;
class CShellFolder;
class CNseContextMenu;

class CNseFileSystem {
public:
    virtual ~CNseFileSystem() = default;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // A new root item of the folder: empty parent path and id, not owning.
    virtual CNseItem* CreateRoot(CShellFolder* folder) = 0;
};

class CNseModule {
public:
    virtual ~CNseModule() = default;
    virtual bool getBoolOption(int key) = 0;
    virtual int getIntOption(int key) = 0;
    // Null for a key without text.
    virtual const WCHAR* getTextOption(int key) = 0;
    // The file system of a namespace root, with no reference yet.
    virtual HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE root, CNseFileSystem** fileSystem) = 0;
    virtual HRESULT UpdateRegistryFromResource(UINT resource, bool doRegister,
                                               const std::map<std::string, std::string>& replacements) = 0;
    virtual UINT CopyCallback(HWND owner, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                              LPCWSTR destination, DWORD destinationAttributes) = 0;
    virtual std::shared_ptr<CNseContextMenu> CreateContextMenu() = 0;
};

// The error NseGetModule throws while no module is set.
class NseNoModule : public std::exception {
public:
    const char* what() const noexcept override { return "no namespace module is set"; }
    HRESULT hr() const { return E_FAIL; }
};

// The process's module (not owned); null clears it.
void NseSetModule(CNseModule* module);
// Throws NseNoModule while none is set.
CNseModule& NseGetModule();
// A yes-or-no option of the process's module.
inline bool NseConfigBool(int key) { return NseGetModule().getBoolOption(key); }

#endif
