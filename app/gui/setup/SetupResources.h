// The account set-up's compiled-in forms (":/forms/") and images: the
// library is static, so the first page or dialog that needs them registers
// them. Also the foreground rule the set-up windows share.
#pragma once

class QWidget;

namespace Coregui {

// Registers the resources once; later calls do nothing.
void initSetupResources();
// Brings a window of the set-up to the front through the utilities' window
// service (the program's foreground rule).
void bringWindowToFront(QWidget* window);

}  // namespace Coregui
