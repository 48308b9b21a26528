// The one entry point of the Qt WebEngine module (libtvwebengine.so), which
// the browser factory looks up by name. The module carries its own copy of
// the WebBrowser interface: a caller connects the signals of the browser it
// gets by their index, which both copies share, and calls it through its
// virtual functions; it never casts the browser to a class of the module.
#pragma once

namespace Tavela::Web {
class WebBrowser;
}  // namespace Tavela::Web

// A new browser on Qt WebEngine, owned by the caller; made on the
// application object's thread.
extern "C" {
using TvWebEngineCreateBrowser = Tavela::Web::WebBrowser* (*)();
}

namespace Tavela::Web {
constexpr char kWebEngineCreateBrowser[] = "tv_web_engine_create_browser";
}  // namespace Tavela::Web
