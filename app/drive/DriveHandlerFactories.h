// The local API paths that the desktop shell adds to the core's:
// "/v5/crateo" (package exchange, CrateoHttpHandler.h), "/v4/windows"
// (opening the program's windows, WindowsHttpHandler.h),
// "/v5/notifications" (tray notifications, NotificationsHttpHandler.h) and
// "/v5/sync" (sync tasks, the core's SyncHttpHandler.h), and what the
// shell's handlers share.
//
// Thread rule: the factories are called on the server's thread (the main
// thread); each handler serves one request there.
#pragma once

#include <QString>

#include <functional>

#include "CrateoHttpHandler.h"
#include "HttpHandler.h"
#include "NotificationsHttpHandler.h"
#include "SyncHttpHandler.h"
#include "WindowsHttpHandler.h"
#include "qk/QkHttpHandler.h"

namespace Coregui {

class GuiApplication;

// The program's application object with windows; null without one.
GuiApplication* guiApplication();

// Runs work on the application object on a later turn of the main thread's
// event loop, so the request that asked for it is answered before any
// window or dialog opens. Nothing runs when the application object is gone
// by then.
void queueOnApplication(std::function<void(GuiApplication&)> work);

// Logs "<kind> request: <method> <path> <body>" at INFO, every part as the
// handler base shows a request (Core::HttpHandler::shownText, shownBody):
// secrets and the run's key masked, a body that is no JSON object left out.
void logShellRequest(const char* kind, const QString& method, const QString& path, const QString& body);

}  // namespace Coregui
