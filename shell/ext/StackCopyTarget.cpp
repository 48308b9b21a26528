// The copy target read from the shell's stack frame (see StackCopyTarget.h).
#include "StackCopyTarget.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>
#include <climits>

namespace Didez {

namespace {

// The capture's own frames (capture and its caller's entry) are skipped.
constexpr int kOwnFrames = 1;
constexpr size_t kSlot = sizeof(uint64_t);

std::string lowerBaseName(const char* path) {
    std::string name = path ? path : "";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

int addModule(dl_phdr_info* info, size_t, void* data) {
    auto* modules = static_cast<std::vector<StackModule>*>(data);
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uint64_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (high <= low) return 0;
    // The program itself comes without a name.
    std::string file = info->dlpi_name ? info->dlpi_name : "";
    if (file.empty()) {
        char self[PATH_MAX] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) file.assign(self, static_cast<size_t>(n));
    }
    modules->push_back(
        {lowerBaseName(file.c_str()), low, static_cast<uint32_t>(std::min<uint64_t>(high - low, UINT32_MAX))});
    return 0;
}

uint32_t hashFrames(const std::array<uint64_t, StackModuleSnapshot::kFrames>& frames) {
    uint32_t h = 2166136261u;
    for (uint64_t f : frames) {
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<uint8_t>(f >> (8 * i));
            h *= 16777619u;
        }
    }
    return h;
}

}  // namespace

StackModuleSnapshot StackModuleSnapshot::capture() {
    StackModuleSnapshot snapshot;
    void* raw[kFrames + kOwnFrames] = {};
    const int depth = backtrace(raw, static_cast<int>(kFrames + kOwnFrames));
    for (int i = kOwnFrames; i < depth; ++i)
        snapshot.frames[static_cast<size_t>(i - kOwnFrames)] = reinterpret_cast<uintptr_t>(raw[i]);
    snapshot.hash = hashFrames(snapshot.frames);
    dl_iterate_phdr(addModule, &snapshot.modules);
    return snapshot;
}

std::string StackModuleSnapshot::moduleNameAt(uint64_t address) const {
    for (const StackModule& m : modules)
        if (m.base < address && address < m.base + m.size) return m.name;
    return std::string();
}

std::u16string getShellCopyTarget(const StackModuleSnapshot& snapshot, StackSpan stack) {
    size_t k = StackModuleSnapshot::kFrames - 1;
    while (k >= 1 && snapshot.moduleNameAt(snapshot.frames[k]) != kShellLibraryName) --k;
    // Fewer than two frames further in, or none inside the shell library.
    if (k < 2) return std::u16string();
    const uint64_t wanted = snapshot.frames[k - 2];
    if (wanted == 0 || !stack.low || stack.high < stack.low + kSlot) return std::u16string();
    for (const unsigned char* slot = stack.high - kSlot; slot >= stack.low; slot -= kSlot) {
        uint64_t value = 0;
        std::memcpy(&value, slot, kSlot);
        if (value == wanted) {
            // The text must end with its NUL inside the stack.
            std::u16string text;
            for (const unsigned char* p = slot + kTargetDistance; p + sizeof(char16_t) <= stack.high;
                 p += sizeof(char16_t)) {
                char16_t c = 0;
                std::memcpy(&c, p, sizeof c);
                if (c == 0) return text;
                text.push_back(c);
            }
            return std::u16string();
        }
        if (slot - stack.low < static_cast<std::ptrdiff_t>(kSlot)) break;
    }
    return std::u16string();
}

std::u16string getShellCopyTarget() {
    const StackModuleSnapshot snapshot = StackModuleSnapshot::capture();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::u16string();
    void* base = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::u16string();
    // Only the part in use, from this frame up to the top, is surely mapped;
    // the callers' frames the search wants all lie there.
    unsigned char here = 0;
    StackSpan live;
    live.high = static_cast<const unsigned char*>(base) + size;
    live.low = &here;
    if (live.low < static_cast<const unsigned char*>(base) || live.low >= live.high) return std::u16string();
    return getShellCopyTarget(snapshot, live);
}

}  // namespace Didez
