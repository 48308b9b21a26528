// The registration of the namespace root (see Registration.h).
#include "Registration.h"

#include <cstdio>
#include <new>

#include "NseModule.h"
#include "com_guid.h"
#include "com_ids.h"
#include "extension_resources.h"
#include "os_facts.h"
#include "os_resources.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "tvplatform/tv_log.h"

namespace {

// The module's numbered options the registration reads.
constexpr int kOptionRootAttributes = 29;
constexpr int kOptionPerMachine = 35;
constexpr char kLocation[] = "Desktop";

// The folder of the library holding this code, without the final "/".
std::string ownFolder() {
    const std::string file = tvOwnModuleFile();
    return file.substr(0, file.rfind('/'));
}

std::string attributesText(int attributes) {
    char text[16];
    std::snprintf(text, sizeof text, "&H%08X", static_cast<unsigned>(attributes));
    return text;
}

// Tells the file manager that the Computer folder and the associations
// changed, so the root appears or goes without a restart.
void notifyShell() {
    GUID computer{};
    PITEMID_CHILD list = nullptr;
    if (tvcom::parseGuid(kNseComputerFolder, &computer)) list = tvshell::makeClassItemId(computer);
    if (list) {
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, list, nullptr);
        ILFree(list);
    } else {
        tv_log_err("Registration: no id list for the Computer folder");
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

std::map<std::string, std::string> NseRegistrationReplacements() {
    CNseModule& module = NseGetModule();
    const tvos::ResourceTable& strings = tvos::extensionResources();
    return {
        {"CLSID", PLAT_SHELL_ROOT_ID},
        {"PROJECTNAME", tvos::loadString(strings, tvos::kStringProgramName)},
        {"DISPLAYNAME", tvos::loadString(strings, tvos::kStringProductName)},
        {"DESCRIPTION", tvos::loadString(strings, tvos::kStringExtensionDescription)},
        {"FOLDERATTRIBS", attributesText(module.getIntOption(kOptionRootAttributes))},
        {"LOCATION", kLocation},
        {"URLPROTOCOL", tvos::loadString(strings, tvos::kStringUrlProtocol)},
        {"CONTEXTMENUCLSID", tvcom::formatGuid(CLSID_ContextMenu)},
        {"PREVIEWCLSID", tvcom::formatGuid(CLSID_Preview)},
        {"PREVIEWHOST", tvos::isWow64Process() ? kNsePreviewHostWow64 : kNsePreviewHost},
        {"MODULE_LOADER", ownFolder() + "/" + kNseLoaderFile},
        {"BROWSABLECATID", tvcom::formatGuid(CATID_BrowsableShellExtension)},
        {"PREVIEWHANDLERKEY", tvcom::formatGuid(SHELLEX_PreviewHandler)},
    };
}

HRESULT NseUpdateRootRegistry(bool doRegister) {
    CNseModule& module = NseGetModule();
    std::map<std::string, std::string> replacements;
    try {
        replacements = NseRegistrationReplacements();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const bool perMachine = module.getBoolOption(kOptionPerMachine);
    const UINT explorerScript = perMachine ? tvos::kRegistrarMachine : tvos::kRegistrarUser;
    const HRESULT explorer = module.UpdateRegistryFromResource(explorerScript, doRegister, replacements);
    const HRESULT classes = module.UpdateRegistryFromResource(tvos::kRegistrarClasses, doRegister, replacements);
    notifyShell();
    return FAILED(explorer) ? explorer : classes;
}
