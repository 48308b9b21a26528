// ILCombine + ILClone of 4-element lists, CoTaskMemAlloc/Free pairs and GUID
// parsing, each beside a reference doing the same bytes with malloc and
// memcpy, measured in alternating slices (PairedBench.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PairedBench.h"
#include "com_guid.h"
#include "com_runtime.h"
#include "shell_idlist.h"

namespace {

volatile size_t g_sink;

PIDLIST_ABSOLUTE fourElements(BYTE kind) {
    PIDLIST_ABSOLUTE list = ILAppendID(nullptr, nullptr, TRUE);
    for (int i = 0; i < 4; ++i) {
        PITEMID_CHILD e = tvshell::makeNamedItemId(kind, "element " + std::to_string(i));
        list = ILAppendID(list, &e->mkid, TRUE);
        ILFree(e);
    }
    return list;
}

void print(const char* what, const benchsupport::Figures& f) {
    std::printf("%-34s ours %8.1f ns/call  reference %8.1f ns/call  reference/ours time %.2f (cpu %.2f)\n", what,
                1e9 / f.ours, 1e9 / f.reference, f.ratio, f.cpuRatio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    PIDLIST_ABSOLUTE a = fourElements(kItemKindFolder);
    PIDLIST_ABSOLUTE b = fourElements(kItemKindFile);
    const size_t sa = ILGetSize(a) - 2, sb = ILGetSize(b);

    print("ILCombine + ILClone (4+4 elements)", benchsupport::compare(
                                                    [&] {
                                                        auto* c = static_cast<BYTE*>(std::malloc(sa + sb));
                                                        std::memcpy(c, a, sa);
                                                        std::memcpy(c + sa, b, sb);
                                                        auto* d = static_cast<BYTE*>(std::malloc(sa + sb));
                                                        std::memcpy(d, c, sa + sb);
                                                        g_sink = d[sa];
                                                        std::free(c);
                                                        std::free(d);
                                                        return true;
                                                    },
                                                    [&] {
                                                        PIDLIST_ABSOLUTE c = ILCombine(a, b);
                                                        PIDLIST_ABSOLUTE d = ILClone(c);
                                                        g_sink = ILGetSize(d);
                                                        ILFree(c);
                                                        ILFree(d);
                                                        return true;
                                                    },
                                                    10000));

    print("CoTaskMemAlloc/Free (260 bytes)", benchsupport::compare(
                                                 [] {
                                                     void* p = std::malloc(260);
                                                     g_sink = reinterpret_cast<size_t>(p);
                                                     std::free(p);
                                                     return true;
                                                 },
                                                 [] {
                                                     void* p = CoTaskMemAlloc(260);
                                                     g_sink = reinterpret_cast<size_t>(p);
                                                     CoTaskMemFree(p);
                                                     return true;
                                                 },
                                                 10000));

    const std::string text = "{D440A552-2D01-408F-8271-54B50C4E250D}";
    print("parseGuid (38 characters)", benchsupport::compare(
                                           [&] {
                                               GUID g;
                                               std::memcpy(&g, text.data(), sizeof g);
                                               g_sink = g.Data1;
                                               return true;
                                           },
                                           [&] {
                                               GUID g;
                                               tvcom::parseGuid(text, &g);
                                               g_sink = g.Data1;
                                               return true;
                                           },
                                           10000));
    ILFree(a);
    ILFree(b);
    return 0;
}
