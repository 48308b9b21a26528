/* The host that loads the namespace extension the way the file manager
 * does, and the script interpreter that drives it.
 *
 * Loading: the class's in-process server is the default value of
 * Software\Classes\CLSID\<class id>\InprocServer32 in the registry stand-in
 * (the user's hive first, then the machine's). Only an absolute path to an
 * existing file is loaded, with dlopen(RTLD_NOW | RTLD_LOCAL), so libraries
 * that define the same internal symbols keep their own. After loading,
 * tvdrive_attach() runs when the library exports it; tvdrive_detach() runs
 * before the library is closed.
 *
 * Script: one command a line, "#" lines and blank lines skipped, arguments
 * separated by blanks (double quotes around an argument with blanks). Each
 * command prints its rows (each starting with two blanks), then one line:
 * the command word, a blank, its HRESULT as 0x%08X, then a tab before each
 * answer. Texts in rows escape "\" as "\\", line breaks as "\n" and tabs as
 * "\t". Commands: answer <IDOK|IDYES|IDNO|IDCANCEL>, prompts (rows: caption,
 * text, flags), notify (rows: event, flags, parsing name), window <parsing
 * name> (answer: the window's number), factory (answer: the class id).
 * Rows list what happened since the last listing of the same command.
 * Further commands are added with ScriptHost::addCommand.
 *
 * Thread rule: one thread runs a host and its script. */
#ifndef TV_SHELLHOST_H
#define TV_SHELLHOST_H

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "com_object.h"
#include "tvplatform/tv_dll.h"

namespace tvhost {

// The extension's entry pair that stands in for the library's attach and
// detach notifications.
using AttachFn = int (*)();
using DetachFn = void (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
constexpr char kAttachExport[] = "tvdrive_attach";
constexpr char kDetachExport[] = "tvdrive_detach";
constexpr char kGetClassObjectExport[] = "DllGetClassObject";

enum class LoadResult { Loaded, NotRegistered, Refused, Missing, LoadFailed, NoEntry };

// The registered in-process server of a class: 0, or ENOENT when neither
// hive names one.
int inprocServerOf(const GUID& clsid, std::string* path);

class ExtensionLibrary {
public:
    ExtensionLibrary() { TV_IGNORE_RESULT(tv_lib_init(&lib_), "fails only for a null argument, never passed here"); }
    ~ExtensionLibrary() { unload(); }
    ExtensionLibrary(const ExtensionLibrary&) = delete;
    ExtensionLibrary& operator=(const ExtensionLibrary&) = delete;

    // Finds the class's library in the registry and loads it.
    LoadResult loadClass(const GUID& clsid, std::string* detail);
    // Loads a library by path (the same checks as a registered path).
    LoadResult loadPath(const std::string& path, std::string* detail);
    // Detaches and closes the library.
    void unload();

    bool loaded() const { return tv_lib_is_loaded(&lib_) != 0; }
    const std::string& path() const { return path_; }
    // An export of the library, or null.
    void* symbol(const char* name) const;
    // The library's DllGetClassObject; E_FAIL when nothing is loaded.
    HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;

private:
    tv_lib lib_;
    std::string path_;
};

struct Reply {
    std::vector<std::string> rows;
    std::vector<std::string> answers;
};

class ScriptHost {
public:
    using Args = std::vector<std::string>;
    using Handler = std::function<HRESULT(ScriptHost& host, const Args& args, Reply& reply)>;

    ScriptHost(ExtensionLibrary& library, const GUID& clsid, std::ostream& out);
    ~ScriptHost();

    void addCommand(const std::string& word, Handler handler);
    // Runs one line (comments and blank lines print nothing).
    void runLine(const std::string& line);
    void run(std::istream& in);

    ExtensionLibrary& library() { return library_; }
    const GUID& clsid() const { return clsid_; }
    // The class factory once "factory" (or "bind") has run (not owned by
    // the caller).
    IClassFactory* factory() const { return factory_.get(); }
    // The factory's slot, for a command that fetches it.
    IClassFactory*& factorySlot() { return *factory_.put(); }

private:
    ExtensionLibrary& library_;
    GUID clsid_;
    std::ostream& out_;
    std::map<std::string, Handler> commands_;
    tvcom::ComPtr<IClassFactory> factory_;
    size_t promptsShown_ = 0;
    size_t notifiesShown_ = 0;
};

// Adds bind, enum, attrs, name, idchild, rename, copy, prop, newfolder,
// delete, paste, drop, menu, filemenu, commands and create:
//   newfolder <folder>           the folder background menu's "NewFolder"
//   delete <name>...             the selection menu's "delete" (answer: count)
//   paste <folder> [copy|move]   the background menu's "paste" of the
//                                clipboard, marked with that preferred effect
//   drop <folder> <effect hex> [owner=<window hex>] <local path>...   the
//                                files dropped on the folder's drop target
//                                (answers: the effect accepted on entering,
//                                the drop's effect, the owner's handle as
//                                the extension got it); with an owner (the
//                                number "window" answered is its handle), a
//                                view of the folder holding the target is
//                                made for that window first
//   menu <name>... <verb>        the menu of the items (of one folder), or
//                                of the root's background for "\" or "." alone:
//                                rows: offset, text, state of each item;
//                                answer: the ids used; then the verb (a
//                                text or "#<offset hex>") is invoked, or
//                                nothing for "-"
//   commands <folder> [<index hex>]   rows: title, flags, state and canonical
//                                name of each command-bar command; answer:
//                                their number; then the command at index is
//                                invoked for the folder itself
//   filemenu <local path>... <verb>   the menu the extension adds to the
//                                file manager's menu of local files (its
//                                context-menu handler): rows as for menu,
//                                a sub-menu's rows after its own, each with
//                                one ">" per level; then the verb is invoked
//                                ("-" for none)
//   create <folder> <name> <attributes hex> [<flags hex>]   a new item made
//                                through the folder's transfer destination,
//                                as the copy engine makes one (answers: the
//                                item's parsing name in its folder, the
//                                attributes its resources report)
void addNamespaceCommands(ScriptHost& host);

// Splits a script line into arguments (blanks between, double quotes around
// an argument with blanks; an unclosed quote runs to the end).
std::vector<std::string> splitArguments(const std::string& line);
// A text for a row: "\" "\\", line break "\n", tab "\t".
std::string escapeText(const std::string& text);
std::string hex32(uint32_t value);

// The program: tvshellhost [--class <id>] [--host-name <name>]
// [--repeat <count>] [SCRIPT]. With --repeat (a SCRIPT file required), the
// library is loaded, the script run and the library unloaded that many
// times in the one process. Exit 0 when the script ran, 1 for usage errors,
// 2 when the class's library is not registered, refused or fails to load.
int hostMain(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace tvhost

#endif
