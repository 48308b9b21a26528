// The compiled-in images of the activity views (":/images/..."): the SVG
// sets of the rows' image buttons, the menu button's image and the tab
// icons. The library is static, so the first widget that needs them
// registers them (with the shared images of the widget kit).
#pragma once

namespace Coregui {

// Registers the images once; later calls do nothing.
void initActivityResources();

}  // namespace Coregui
