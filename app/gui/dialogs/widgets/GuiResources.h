// The compiled-in images of the program's windows (":/images/..."): the
// prompts' picture, the window and updates icons, and the image buttons'
// triples. They live in a static library, so the first widget that needs
// them registers them.
#pragma once

namespace Tav {
namespace Gui {

// Registers the images once; later calls do nothing.
void initResources();

}  // namespace Gui
}  // namespace Tav
