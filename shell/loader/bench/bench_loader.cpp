// What forwarding through the loader costs: DllGetClassObject of the real
// libtvdrive64.so for a class it does not serve (its cheapest full answer),
// called through the loader (which looks the export up again every call)
// beside the same export called directly through a pointer. Both libraries
// are copied into a temporary install folder first; the per-user folders lie
// in a temporary folder too. Built with everything else, never run by ctest.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PairedBench.h"
#include "TempDir.h"
#include "com_guid.h"
#include "com_ids.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Served by no library of ours.
constexpr char kUnknownClass[] = "{0B54A0A3-2E1C-4F6B-9D1E-5A7C3E2F9B11}";
constexpr int kBatch = 20000;

}  // namespace

int main() {
    TempDir dir("tv_loader_bench");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TV_REGISTRY_DIR"})
        setenv(name, dir.file(name).c_str(), 1);
    const std::string install = dir.file("install");
    std::filesystem::create_directories(install);
    std::filesystem::copy_file(LOADER_PATH, install + "/libtavela_loader64.so");
    std::filesystem::copy_file(TVDRIVE64_PATH, install + "/libtvdrive64.so");

    void* loader = dlopen((install + "/libtavela_loader64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loader) {
        std::fprintf(stderr, "loader_bench: %s\n", dlerror());
        return 1;
    }
    auto forwarded = reinterpret_cast<GetClassObjectFn>(dlsym(loader, "DllGetClassObject"));
    CLSID unknown{};
    if (!forwarded || !tvcom::parseGuid(kUnknownClass, &unknown)) return 1;
    void* out = nullptr;
    // The first forwarded call loads the extension; the same path then
    // names the same loaded library.
    if (forwarded(unknown, IID_IClassFactory, &out) != CLASS_E_CLASSNOTAVAILABLE) {
        std::fprintf(stderr, "loader_bench: the extension did not answer through the loader\n");
        return 1;
    }
    void* extension = dlopen((install + "/libtvdrive64.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    auto direct = extension ? reinterpret_cast<GetClassObjectFn>(dlsym(extension, "DllGetClassObject")) : nullptr;
    if (!direct) return 1;

    const benchsupport::Figures f = benchsupport::compare(
        [&] { return direct(unknown, IID_IClassFactory, &out) == CLASS_E_CLASSNOTAVAILABLE; },
        [&] { return forwarded(unknown, IID_IClassFactory, &out) == CLASS_E_CLASSNOTAVAILABLE; }, kBatch);
    if (f.ours == 0) {
        std::fprintf(stderr, "loader_bench: a call failed\n");
        return 1;
    }
    std::printf("DllGetClassObject, unknown class: direct %.0f calls/s, through the loader %.0f calls/s\n", f.reference,
                f.ours);
    std::printf("  loader/direct speed (median of slices): %.2f by elapsed time, %.2f by CPU time\n", f.ratio,
                f.cpuRatio);
    std::printf("  cost per forwarded call: %.0f ns\n", (1e9 / f.ours) - (1e9 / f.reference));
    return 0;
}
