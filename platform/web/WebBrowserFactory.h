// The browser users get. Qt WebEngine is not linked here: the factory loads
// it with the module libtvwebengine.so the first time a browser is made, so
// that a process maps the engine only once it shows a page (a sign-in
// window, a preview). The module is the file of that name in the folder of
// the module this code is linked into: the sign-on library, the file-manager
// extension, or the program itself. Once loaded, it stays to the end of the
// process: the browsers it made and what Qt WebEngine set up point into it.
//
// Thread rule: called on the application object's thread.
#pragma once

#include <QString>

#include <memory>

#include "WebBrowser.h"

namespace Tavela::Web {

// A new browser on Qt WebEngine; null when the module cannot be loaded, with
// the reason logged and, when whyNot is given, put there.
std::unique_ptr<WebBrowser> createWebBrowser(QString* whyNot = nullptr);

}  // namespace Tavela::Web
