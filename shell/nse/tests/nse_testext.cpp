// A namespace extension for the shell host's end-to-end test: the framework
// over a three-level in-memory tree (Docs\Work\plan.txt, Docs\notes.txt,
// readme.txt), with the root class's factory and the attach and detach
// entries the host calls.
#include "NseMemTree.h"
#include "com_object.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Extension {
    nsetest::Node tree;
    nsetest::TestModule module;
    tvcom::ComModule com{{{CLSID_ShellFolder, &NseCreateShellFolder}}};
    Extension() {
        nsetest::Node* docs = tree.add("Docs", true);
        docs->add("Work", true)->add("plan.txt", false);
        docs->add("notes.txt", false);
        tree.add("readme.txt", false);
        module.makeRoot = [this](CShellFolder* f) { return new nsetest::MemItem(&tree, f, nullptr, nullptr, FALSE); };
    }
};

Extension* g_extension = nullptr;

}  // namespace

EXPORT int tvdrive_attach() {
    g_extension = new Extension;
    g_extension->com.install();
    NseSetModule(&g_extension->module);
    return 0;
}

EXPORT void tvdrive_detach() {
    CEnumIDList::WaitAllEnded();
    NseSetModule(nullptr);
    delete g_extension;
    g_extension = nullptr;
}

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!g_extension) return E_UNEXPECTED;
    return g_extension->com.getClassObject(clsid, riid, ppv);
}
