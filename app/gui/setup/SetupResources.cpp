#include "SetupResources.h"

#include <QWidget>
#include <QtGlobal>

#include "qk/Utils.h"

#include "widgets/GuiResources.h"

// Q_INIT_RESOURCE names a function at global scope.
static void registerSetupResources() { Q_INIT_RESOURCE(setup); }

namespace Coregui {

void initSetupResources() {
    static const bool done = [] {
        registerSetupResources();
        Tav::Gui::initResources();
        return true;
    }();
    (void)done;
}

void bringWindowToFront(QWidget* window) {
    if (!window) return;
    // What was in front before is of no use to the set-up.
    Tav::Core::Utils::windowService().bringToFront(static_cast<quintptr>(window->winId()), false);
}

}  // namespace Coregui
