// A host process for the loader tests: it moves to the given current
// directory, loads the loader from the given path, runs the commands of its
// arguments in order and prints one line per command, so that each test
// gets a process whose loader has loaded nothing yet.
//
//   loader_probe <current directory> <loader path> <command>...
//
// Commands and their lines ("<command> 0x<HRESULT> <current directory>"):
//   register, canunload, unregister, removefav   the export without arguments
//   getclass <class id>     DllGetClassObject for the class factory
//   install <0|1> <scope>   DllInstall ("-" is a null command line)
//   favlist                 GetFavLinkFileList, then its release call
//   race <threads>          that many threads call DllGetClassObject at once
//                           for the namespace root; the line gives the first
//                           failure, or the last answer
//   put <file>              copies the file beside the loader as the
//                           extension (line: "put ok" or "put failed")
//   loaded                  one line "loaded <path>" for each mapped file
//                           named libtvdrive64.so
//   detach                  the loader's detach notification (line: "detach
//                           done", or "detach missing" without the export)
// Exit 0 when the loader and its exports were found, 2 otherwise.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "com_guid.h"
#include "com_ids.h"
#include "com_object.h"
#include "plat_shellsvc.h"

namespace {

constexpr char kExtensionName[] = "libtvdrive64.so";

using HresultFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using InstallFn = HRESULT (*)(BOOL, LPCWSTR);
using FavLinkListFn = HRESULT (*)(WCHAR**, int);

struct Exports {
    HresultFn registerServer, canUnload, unregisterServer, removeFavlinks;
    GetClassObjectFn getClassObject;
    InstallFn install;
    FavLinkListFn favLinkList;
};

std::string currentDirectory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("<none>");
}

void report(const std::string& command, HRESULT hr) {
    std::printf("%s 0x%08X %s\n", command.c_str(), static_cast<unsigned>(hr), currentDirectory().c_str());
    std::fflush(stdout);
}

HRESULT getClass(const Exports& e, const std::string& text) {
    CLSID clsid{};
    if (!tvcom::parseGuid(text.c_str(), &clsid)) return E_INVALIDARG;
    IClassFactory* factory = nullptr;
    const HRESULT hr = e.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory) factory->Release();
    return hr;
}

HRESULT race(const Exports& e, int threads) {
    std::vector<HRESULT> answers(static_cast<size_t>(threads), S_OK);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&e, &answers, i] { answers[static_cast<size_t>(i)] = getClass(e, PLAT_SHELL_ROOT_ID); });
    for (auto& t : running) t.join();
    for (HRESULT hr : answers)
        if (FAILED(hr)) return hr;
    return answers.empty() ? S_OK : answers.back();
}

int listExtension(dl_phdr_info* info, size_t, void*) {
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    if (std::filesystem::path(name).filename() == kExtensionName) std::printf("loaded %s\n", name.c_str());
    return 0;
}

template <class F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: loader_probe <current directory> <loader path> <command>...\n");
        return 2;
    }
    const std::string loaderPath = argv[2];
    void* loader = dlopen(loaderPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loader) {
        std::fprintf(stderr, "loader_probe: %s\n", dlerror());
        return 2;
    }
    const Exports e{symbol<HresultFn>(loader, "DllRegisterServer"),        symbol<HresultFn>(loader, "DllCanUnloadNow"),
                    symbol<HresultFn>(loader, "DllUnregisterServer"),      symbol<HresultFn>(loader, "RemoveFavlinks"),
                    symbol<GetClassObjectFn>(loader, "DllGetClassObject"), symbol<InstallFn>(loader, "DllInstall"),
                    symbol<FavLinkListFn>(loader, "GetFavLinkFileList")};
    if (!e.registerServer || !e.canUnload || !e.unregisterServer || !e.removeFavlinks || !e.getClassObject ||
        !e.install || !e.favLinkList) {
        std::fprintf(stderr, "loader_probe: an export is missing\n");
        return 2;
    }
    const std::string folder = std::filesystem::path(loaderPath).parent_path().string();
    for (int i = 3; i < argc; ++i) {
        const std::string command = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (command == "register") {
            report(command, e.registerServer());
        } else if (command == "canunload") {
            report(command, e.canUnload());
        } else if (command == "unregister") {
            report(command, e.unregisterServer());
        } else if (command == "removefav") {
            report(command, e.removeFavlinks());
        } else if (command == "getclass") {
            report(command, getClass(e, next()));
        } else if (command == "install") {
            const BOOL on = next() == "1" ? TRUE : FALSE;
            const std::string scope = next();
            const std::u16string wide(scope.begin(), scope.end());
            report(command, e.install(on, scope == "-" ? nullptr : wide.c_str()));
        } else if (command == "favlist") {
            WCHAR* list = nullptr;
            const HRESULT hr = e.favLinkList(&list, 0);
            if (list) (void)e.favLinkList(&list, 1);
            report(command, hr);
        } else if (command == "race") {
            report(command, race(e, std::atoi(next().c_str())));
        } else if (command == "put") {
            std::error_code ec;
            std::filesystem::copy_file(next(), folder + "/" + kExtensionName,
                                       std::filesystem::copy_options::overwrite_existing, ec);
            std::printf("put %s\n", ec ? "failed" : "ok");
        } else if (command == "detach") {
            auto detach = symbol<void (*)()>(loader, "tvdrive_detach");
            if (detach) detach();
            std::printf("detach %s\n", detach ? "done" : "missing");
            std::fflush(stdout);
        } else if (command == "loaded") {
            dl_iterate_phdr(listExtension, nullptr);
        } else {
            std::printf("unknown %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
