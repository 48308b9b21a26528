// Loading the extension's library through the registry stand-in, and the
// script commands of the host.
#include "ShellHost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>

#include <dlfcn.h>
#include <sys/stat.h>

#include "com_guid.h"
#include "com_runtime.h"
#include "os_process.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "shell_clipboard.h"
#include "shell_scripted.h"
#include "ui_prompts.h"

namespace tvhost {

namespace {

constexpr char kServerKeyPrefix[] = "Software\\Classes\\CLSID\\";
constexpr char kServerKeySuffix[] = "\\InprocServer32";
constexpr char kDefaultHostName[] = "explorer.exe";
constexpr size_t kRegistryTextMax = 4096;
constexpr int kExitRan = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoLibrary = 2;
// The most rounds "--repeat" runs.
constexpr unsigned long kRoundsMax = 100000;

const struct {
    const char* name;
    int id;
} kAnswers[] = {{"IDOK", IDOK}, {"IDYES", IDYES}, {"IDNO", IDNO}, {"IDCANCEL", IDCANCEL}};

HRESULT answerCommand(ScriptHost&, const ScriptHost::Args& args, Reply&) {
    if (args.size() != 1) return E_INVALIDARG;
    for (const auto& a : kAnswers) {
        if (args[0] != a.name) continue;
        tvui::Prompts::answerNext(a.id);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT windowCommand(ScriptHost&, const ScriptHost::Args& args, Reply& reply) {
    if (args.size() != 1) return E_INVALIDARG;
    HRESULT hr = S_OK;
    const int window = tvshell::ScriptedShell::addWindow(args[0], &hr);
    if (window == 0) return FAILED(hr) ? hr : E_FAIL;
    reply.answers.push_back(std::to_string(window));
    return S_OK;
}

LoadResult refuse(const std::string& path, std::string* detail) {
    // The registry's value decides what code runs in this process: only an
    // absolute path to an existing regular file is loaded.
    if (path.empty() || path[0] != '/') {
        if (detail) *detail = "not an absolute path: \"" + path + "\"";
        return LoadResult::Refused;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (detail) *detail = "no such library: " + path;
        return LoadResult::Missing;
    }
    return LoadResult::Loaded;
}

}  // namespace

int inprocServerOf(const GUID& clsid, std::string* path) {
    const std::string key = kServerKeyPrefix + tvcom::formatGuid(clsid) + kServerKeySuffix;
    for (plat_reg_root root : {PLAT_REG_CURRENT_USER, PLAT_REG_LOCAL_MACHINE}) {
        char buf[kRegistryTextMax];
        size_t len = sizeof buf;
        plat_reg_kind kind = PLAT_REG_NONE;
        if (plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), "", &kind, buf, &len) != 0) continue;
        if (kind != PLAT_REG_SZ && kind != PLAT_REG_EXPAND_SZ) continue;
        *path = std::string(buf, len > 0 && buf[len - 1] == '\0' ? len - 1 : len);
        return 0;
    }
    return ENOENT;
}

LoadResult ExtensionLibrary::loadClass(const GUID& clsid, std::string* detail) {
    std::string path;
    if (inprocServerOf(clsid, &path) != 0) {
        if (detail) *detail = "class not registered: " + tvcom::formatGuid(clsid);
        return LoadResult::NotRegistered;
    }
    return loadPath(path, detail);
}

LoadResult ExtensionLibrary::loadPath(const std::string& path, std::string* detail) {
    unload();
    const LoadResult checked = refuse(path, detail);
    if (checked != LoadResult::Loaded) return checked;
    if (tv_lib_load(&lib_, path.c_str()) != 0) {
        if (detail) *detail = "cannot load " + path;
        return LoadResult::LoadFailed;
    }
    path_ = path;
    if (!symbol(kGetClassObjectExport)) {
        if (detail) *detail = std::string("no ") + kGetClassObjectExport + " in " + path;
        unload();
        return LoadResult::NoEntry;
    }
    if (auto attach = reinterpret_cast<AttachFn>(symbol(kAttachExport))) attach();
    return LoadResult::Loaded;
}

void ExtensionLibrary::unload() {
    if (!loaded()) return;
    // A data object a script copied stays on the process clipboard and runs
    // the library's code: it goes before the library does.
    TV_IGNORE_RESULT(OleSetClipboard(nullptr), "emptying the clipboard cannot fail");
    if (auto detach = reinterpret_cast<DetachFn>(symbol(kDetachExport))) detach();
    TV_IGNORE_RESULT(tv_lib_unload(&lib_),
                     "the host forgets the library either way; a failed unload only keeps it mapped");
    path_.clear();
}

void* ExtensionLibrary::symbol(const char* name) const {
    // Looked up directly: a missing optional export is not an error to log.
    return loaded() ? dlsym(lib_.handle, name) : nullptr;
}

HRESULT ExtensionLibrary::getClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    auto get = reinterpret_cast<GetClassObjectFn>(symbol(kGetClassObjectExport));
    if (!get) return E_FAIL;
    return get(clsid, riid, ppv);
}

ScriptHost::ScriptHost(ExtensionLibrary& library, const GUID& clsid, std::ostream& out)
    : library_(library), clsid_(clsid), out_(out) {
    addCommand("answer", answerCommand);
    addCommand("window", windowCommand);
    addCommand("prompts", [this](ScriptHost&, const Args& args, Reply& reply) -> HRESULT {
        if (!args.empty()) return E_INVALIDARG;
        const auto records = tvui::Prompts::records();
        for (; promptsShown_ < records.size(); ++promptsShown_) {
            const auto& r = records[promptsShown_];
            reply.rows.push_back(escapeText(r.caption) + "\t" + escapeText(r.text) + "\t" + hex32(r.flags));
        }
        return S_OK;
    });
    addCommand("notify", [this](ScriptHost&, const Args& args, Reply& reply) -> HRESULT {
        if (!args.empty()) return E_INVALIDARG;
        const auto records = tvshell::ScriptedShell::notifications();
        for (; notifiesShown_ < records.size(); ++notifiesShown_) {
            const auto& n = records[notifiesShown_];
            std::string name;
            if ((n.flags & 0xFF) == SHCNF_IDLIST && !n.item1.empty())
                name = tvshell::ScriptedShell::displayName(reinterpret_cast<PCIDLIST_ABSOLUTE>(n.item1.data()));
            else
                name.assign(n.item1.begin(), n.item1.end());
            reply.rows.push_back(hex32(static_cast<uint32_t>(n.event)) + "\t" + hex32(n.flags) + "\t" +
                                 escapeText(name));
        }
        return S_OK;
    });
    addCommand("factory", [this](ScriptHost&, const Args& args, Reply& reply) -> HRESULT {
        if (!args.empty()) return E_INVALIDARG;
        factory_.reset();
        const HRESULT hr = library_.getClassObject(clsid_, IID_IClassFactory, factory_.putVoid());
        if (SUCCEEDED(hr)) reply.answers.push_back(tvcom::formatGuid(clsid_));
        return hr;
    });
    addNamespaceCommands(*this);
}

ScriptHost::~ScriptHost() {
    // Released before the library can be closed, with the namespace
    // commands' folders.
    commands_.clear();
    factory_.reset();
}

void ScriptHost::addCommand(const std::string& word, Handler handler) { commands_[word] = std::move(handler); }

void ScriptHost::runLine(const std::string& line) {
    std::vector<std::string> args = splitArguments(line);
    if (args.empty() || args[0][0] == '#') return;
    const std::string word = args[0];
    args.erase(args.begin());
    Reply reply;
    HRESULT hr = E_NOTIMPL;
    auto it = commands_.find(word);
    if (it != commands_.end()) hr = it->second(*this, args, reply);
    for (const std::string& row : reply.rows) out_ << "  " << row << '\n';
    out_ << word << ' ' << hex32(static_cast<uint32_t>(hr));
    for (const std::string& a : reply.answers) out_ << '\t' << a;
    out_ << '\n';
    out_.flush();
}

void ScriptHost::run(std::istream& in) {
    for (std::string line; std::getline(in, line);) runLine(line);
}

std::vector<std::string> splitArguments(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            arg = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            const size_t end = line.find_first_of(" \t\r", i);
            arg = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? line.size() : end;
        }
        out.push_back(arg);
    }
    return out;
}

std::string escapeText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hex32(uint32_t value) {
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

int hostMain(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
    static const char kUsage[] =
        "usage: tvshellhost [--class <id>] [--host-name <name>] [--repeat <count> SCRIPT] [SCRIPT]\n";
    std::string classText = PLAT_SHELL_ROOT_ID;
    std::string hostName = kDefaultHostName;
    std::string scriptPath;
    std::string repeatText = "1";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--class" || a == "--host-name" || a == "--repeat") && i + 1 < argc) {
            (a == "--class" ? classText : a == "--host-name" ? hostName : repeatText) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            err << kUsage;
            return kExitUsage;
        } else if (scriptPath.empty()) {
            scriptPath = a;
        } else {
            err << kUsage;
            return kExitUsage;
        }
    }
    GUID clsid;
    if (!tvcom::parseGuid(classText, &clsid)) {
        err << "tvshellhost: not a class id: " << classText << '\n';
        return kExitUsage;
    }
    // A count is whole, positive and bounded; a repeated script is read
    // afresh from its file for each round.
    char* end = nullptr;
    const unsigned long rounds = std::strtoul(repeatText.c_str(), &end, 10);
    if (repeatText.empty() || *end != '\0' || rounds == 0 || rounds > kRoundsMax ||
        (rounds > 1 && scriptPath.empty())) {
        err << kUsage;
        return kExitUsage;
    }
    std::ifstream file;
    if (!scriptPath.empty()) {
        file.open(scriptPath);
        if (!file) {
            err << "tvshellhost: cannot read " << scriptPath << '\n';
            return kExitUsage;
        }
    }
    tvos::setCurrentProcessName(hostName);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    tvshell::ScriptedShell::reset();
    int rc = kExitRan;
    // Each round loads the library, runs the script and unloads the library
    // again, as a file manager that frees an idle extension and needs it
    // later.
    for (unsigned long round = 0; round < rounds && rc == kExitRan; ++round) {
        if (round > 0) {
            file.clear();
            file.seekg(0);
        }
        ExtensionLibrary library;
        std::string detail;
        if (library.loadClass(clsid, &detail) != LoadResult::Loaded) {
            err << "tvshellhost: " << detail << '\n';
            rc = kExitNoLibrary;
        } else {
            ScriptHost host(library, clsid, out);
            host.run(scriptPath.empty() ? in : file);
        }
    }
    CoUninitialize();
    return rc;
}

}  // namespace tvhost
