// URL protocol registration (see ProtocolRegistration.h).
#include "ProtocolRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <vector>

#include "model/CoreServices.h"
#include "plat_desktop.h"
#include "plat_registry.h"

namespace Core {

const char* const kProtocolName = "drex";
const char* const kProtocolDesktopEntry = "taveladrive-drex.desktop";

namespace {

constexpr size_t kValueBuffer = 8192;
const char* const kMimeType = "x-scheme-handler/drex";
const char* const kUrlProtocolValue = "URL Protocol";

struct Scope {
    plat_reg_root root;
    plat_desktop_scope desktop;
};

bool scopeOf(const QString& root, Scope* out) {
    if (root == QLatin1String("HKEY_CURRENT_USER")) {
        *out = {PLAT_REG_CURRENT_USER, PLAT_DESKTOP_USER};
        return true;
    }
    if (root == QLatin1String("HKEY_LOCAL_MACHINE")) {
        *out = {PLAT_REG_LOCAL_MACHINE, PLAT_DESKTOP_MACHINE};
        return true;
    }
    logError(QStringLiteral("Unknown registry root %1").arg(root));
    return false;
}

QByteArray protocolKey() { return QByteArray("Software\\Classes\\") + kProtocolName; }
QByteArray commandKey() { return protocolKey() + "\\shell\\open\\command"; }

QString description() { return QStringLiteral("\"URL: %1 protocol\"").arg(QLatin1String(kProtocolName)); }

QString programPath() { return QDir::toNativeSeparators(QCoreApplication::applicationFilePath()); }

// The text value, or a null string when it is missing.
QString readValue(plat_reg_root root, const QByteArray& key, const char* name) {
    std::vector<char> buf(kValueBuffer);
    size_t len = buf.size();
    plat_reg_kind kind = PLAT_REG_NONE;
    if (plat_reg_query(root, PLAT_REG_VIEW_64, key.constData(), name, &kind, buf.data(), &len) != 0 ||
        (kind != PLAT_REG_SZ && kind != PLAT_REG_EXPAND_SZ))
        return QString();
    return QString::fromUtf8(buf.data());
}

void setValue(plat_reg_root root, const QByteArray& key, const char* name, const QString& value) {
    const int rc =
        plat_reg_set_string(root, PLAT_REG_VIEW_64, key.constData(), name, PLAT_REG_SZ, value.toUtf8().constData());
    if (rc != 0)
        logWarning(QStringLiteral("Could not write %1 of %2: %3")
                       .arg(QString::fromUtf8(name), QString::fromUtf8(key))
                       .arg(rc));
}

void registerDesktop(plat_desktop_scope scope) {
    char apps[4096];
    int rc = plat_desktop_apps_dir(scope, apps, sizeof apps);
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    if (rc == 0)
        rc = plat_desktop_write_entry(apps, kProtocolDesktopEntry,
                                      QCoreApplication::applicationName().toUtf8().constData(), program.constData(),
                                      "--protocol %u", "x-scheme-handler/drex;");
    if (rc == 0) rc = plat_desktop_set_default(scope, kMimeType, kProtocolDesktopEntry);
    if (rc != 0) logWarning(QStringLiteral("Could not register the desktop handler of drex links: error %1").arg(rc));
}

void unregisterDesktop(plat_desktop_scope scope) {
    char apps[4096];
    int rc = plat_desktop_apps_dir(scope, apps, sizeof apps);
    if (rc == 0) rc = plat_desktop_remove_entry(apps, kProtocolDesktopEntry);
    const int defaultRc = plat_desktop_unset_default(scope, kMimeType, kProtocolDesktopEntry);
    if (rc != 0 || defaultRc != 0)
        logWarning(
            QStringLiteral("Could not remove the desktop handler of drex links: error %1").arg(rc ? rc : defaultRc));
}

}  // namespace

QString protocolCommand() {
    return QStringLiteral("\"%1\" --protocol \"%2\"").arg(programPath(), QStringLiteral("%1"));
}

bool registerProtocol(const QString& root) {
    Scope scope;
    if (!scopeOf(root, &scope) || !plat_reg_is_writable(scope.root)) return false;
    setValue(scope.root, protocolKey(), "", description());
    setValue(scope.root, protocolKey(), kUrlProtocolValue, QString());
    setValue(scope.root, commandKey(), "", protocolCommand());
    registerDesktop(scope.desktop);
    return true;
}

bool unregisterProtocol(const QString& root) {
    Scope scope;
    if (!scopeOf(root, &scope) || !plat_reg_is_writable(scope.root)) return false;
    // Only values that still name this program: another program may have
    // taken the scheme over since.
    const QString command = readValue(scope.root, commandKey(), "");
    if (command == protocolCommand()) plat_reg_delete_value(scope.root, PLAT_REG_VIEW_64, commandKey().constData(), "");
    if (command.isNull() || command == protocolCommand()) {
        plat_reg_delete_value(scope.root, PLAT_REG_VIEW_64, protocolKey().constData(), kUrlProtocolValue);
        if (readValue(scope.root, protocolKey(), "") == description())
            plat_reg_delete_value(scope.root, PLAT_REG_VIEW_64, protocolKey().constData(), "");
    }
    unregisterDesktop(scope.desktop);
    return true;
}

bool registerProtocolSystem() { return registerProtocol(QStringLiteral("HKEY_LOCAL_MACHINE")); }
bool registerProtocolUser() { return registerProtocol(QStringLiteral("HKEY_CURRENT_USER")); }
bool unregisterProtocolSystem() { return unregisterProtocol(QStringLiteral("HKEY_LOCAL_MACHINE")); }
bool unregisterProtocolUser() { return unregisterProtocol(QStringLiteral("HKEY_CURRENT_USER")); }

}  // namespace Core
