// The factory: finds, loads and asks the Qt WebEngine module.
#include "WebBrowserFactory.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "WebEngineModule.h"

namespace Tavela::Web {

namespace {

// The module's file name, as the build names it.
const char kModuleFileName[] = TV_WEB_ENGINE_FILE;

// The module's entry point once loaded; the handle is never closed.
TvWebEngineCreateBrowser g_create = nullptr;

// The file the module is loaded from: beside the module this code is
// linked into; "" when that is not known.
QString webEngineModuleFile() {
    Dl_info info;
    // This function's own address names the module it is linked into.
    if (!dladdr(reinterpret_cast<const void*>(&webEngineModuleFile), &info) || !info.dli_fname || !*info.dli_fname)
        return QString();
    // For the program itself the loader gives its argv[0], which may be a
    // bare name or relative to a folder the program has left.
    const bool program = std::strcmp(info.dli_fname, program_invocation_name) == 0;
    const QFileInfo caller(program ? QStringLiteral("/proc/self/exe") : QFile::decodeName(info.dli_fname));
    const QString file = caller.canonicalFilePath();
    if (file.isEmpty()) return QString();
    return QFileInfo(file).absolutePath() + QLatin1Char('/') + QLatin1String(kModuleFileName);
}

// Loads the module and finds its entry point; "" or why not.
QString loadModule() {
    const QString file = webEngineModuleFile();
    if (file.isEmpty()) return QStringLiteral("the folder of the calling module is not known");
    // An absolute path only: a bare name would let the system's search pick
    // another file.
    const QByteArray path = QFile::encodeName(file);
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return QStringLiteral("cannot load %1: %2").arg(file, QString::fromLocal8Bit(dlerror()));
    void* entry = dlsym(handle, kWebEngineCreateBrowser);
    if (!entry) {
        const QString reason =
            QStringLiteral("%1 has no entry point %2").arg(file, QLatin1String(kWebEngineCreateBrowser));
        dlclose(handle);
        return reason;
    }
    g_create = reinterpret_cast<TvWebEngineCreateBrowser>(entry);
    return QString();
}

}  // namespace

std::unique_ptr<WebBrowser> createWebBrowser(QString* whyNot) {
    QString reason;
    if (!g_create) reason = loadModule();
    std::unique_ptr<WebBrowser> browser;
    if (g_create) browser.reset(g_create());
    if (!browser && reason.isEmpty()) reason = QStringLiteral("the module made no browser");
    if (!browser) qWarning("No embedded browser: %s", qUtf8Printable(reason));
    if (whyNot) *whyNot = reason;
    return browser;
}

}  // namespace Tavela::Web
