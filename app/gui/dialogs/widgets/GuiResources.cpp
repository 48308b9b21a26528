// Registration of the windows' images.
#include "GuiResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerGuiResources() { Q_INIT_RESOURCE(gui); }

namespace Tav {
namespace Gui {

void initResources() {
    static const bool registered = (registerGuiResources(), true);
    (void)registered;
}

}  // namespace Gui
}  // namespace Tav
