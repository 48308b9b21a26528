// The GUI application object of the desktop program.
#pragma once

namespace Coregui {

class GuiApplication;

}  // namespace Coregui
