// The classes the library serves through DllGetClassObject (see
// registerClassObjects in NseBridge.h).
#include "ContextMenu.h"
#include "NseBridge.h"
#include "PropertySheet.h"
#include "ShellFolder.h"
#include "ShellModule.h"

namespace Didez {

void registerClassObjects() {
    ShellModule& module = ShellModule::instance();
    module.addClassObject({CLSID_ShellFolder, NseCreateShellFolder, true});
    module.addClassObject({CLSID_ContextMenu, tvcom::createAggregatable<CContextMenu>, true});
    module.addClassObject({CLSID_PropertySheet, tvcom::createAggregatable<CPropSheetExt>, true});
}

}  // namespace Didez
