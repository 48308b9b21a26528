// Registration of the activity views' images.
#include "ActivityResources.h"

#include <QtGlobal>

#include "widgets/GuiResources.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerActivityResources() { Q_INIT_RESOURCE(activity); }

namespace Coregui {

void initActivityResources() {
    static const bool registered = (Tav::Gui::initResources(), registerActivityResources(), true);
    (void)registered;
}

}  // namespace Coregui
