// The extension's user-interface services in the service container: the
// certificate handler of the process's HTTP clients, the download-folder
// prompt, the error report, the icon cache, the extension's icon resources
// and the watched file dialog's state.
// Registered when the library starts, before the module
// configures itself.
//
// Thread rule: call before the first request; the container locks itself.
#pragma once

namespace Didez {

void registerExtensionUi();

}  // namespace Didez
