// The window service of the GUI: brings one of the program's top-level
// widgets to the front by its window id. Main thread only.
#pragma once

#include "qk/Utils.h"

namespace Qk {
namespace Gui {

class GuiWindowService : public Qk::WindowService {
public:
    quintptr bringToFront(quintptr window, bool clearTopmost) override;

    // Installs a GuiWindowService as the utilities' window service.
    static void install();
};

}  // namespace Gui
}  // namespace Qk
