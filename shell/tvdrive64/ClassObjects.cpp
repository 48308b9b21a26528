// The classes the library serves through DllGetClassObject (see
// registerClassObjects in NseBridge.h).
#include <QWidget>

#include "ContextMenu.h"
#include "HtmlPreviewHandler.h"
#include "NseBridge.h"
#include "PropertySheet.h"
#include "ShellFolder.h"
#include "ShellModule.h"

namespace Didez {

void registerClassObjects() {
    ShellModule& module = ShellModule::instance();
    module.addClassObject({CLSID_ShellFolder, NseCreateShellFolder, true});
    module.addClassObject({CLSID_ContextMenu, tvcom::createAggregatable<CContextMenu>, true});
    // The preview pane's handler, on Qt WebEngine.
    module.addClassObject({CLSID_Preview, tvcom::createInstance<HtmlPreviewHandler>, false});
    module.addClassObject({CLSID_PropertySheet, tvcom::createAggregatable<CPropSheetExt>, true});
}

}  // namespace Didez
