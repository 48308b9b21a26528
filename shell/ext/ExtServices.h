// The extension's user-interface services in the service container: the
// certificate handler of the process's HTTP clients, the download-folder
// prompt, the error report, the icon cache, the extension's icon resources
// and the watched file dialog's state (also as the module sees it).
// Registered when the library starts, before the module
// configures itself. And the localised texts every user-visible text of the
// extension is looked up in.
//
// Thread rule: call before the first request; the container locks itself.
// The texts are loaded on the loading thread before any other thread of the
// extension reads them.
#pragma once

namespace Didez {

void registerExtensionUi();

// Loads the strings file of the user's language from the install folder's
// "locales" into the process's text table. A failure (no install folder, no
// file for the language, a file that is not UTF-8) is logged and the
// extension goes on with the English texts.
void loadExtensionTexts();

}  // namespace Didez
