// The module's entry point (see WebEngineModule.h).
#include "WebEngineModule.h"

#include "QtWebEngineBrowser.h"

extern "C" __attribute__((visibility("default"))) Tavela::Web::WebBrowser* tv_web_engine_create_browser() {
    return new Tavela::Web::QtWebEngineBrowser();
}
