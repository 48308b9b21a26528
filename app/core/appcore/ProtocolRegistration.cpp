// URL protocol registration (see ProtocolRegistration.h).
#include "ProtocolRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include "model/CoreServices.h"
#include "plat_desktop.h"
#include "plat_registry.h"

namespace Core {

const char* const kProtocolName = "drex";
const char* const kProtocolDesktopEntry = "taveladrive-drex.desktop";

namespace {

constexpr size_t kValueBuffer = 8192;
constexpr size_t kPathBuffer = 4096;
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

QString systemReason(int rc) { return QString::fromLocal8Bit(std::strerror(rc)); }

// Each failed step adds its line to the failures and the log.
void fail(QStringList* failures, const QString& text) {
    logError(text);
    failures->append(text);
}

// True when nothing failed; the caller's list (may be null) gets the lines.
bool reported(const QStringList& failed, QStringList* failures) {
    if (failures) *failures += failed;
    return failed.isEmpty();
}

void setValue(plat_reg_root root, const QByteArray& key, const char* name, const QString& value,
              QStringList* failures) {
    const int rc =
        plat_reg_set_string(root, PLAT_REG_VIEW_64, key.constData(), name, PLAT_REG_SZ, value.toUtf8().constData());
    if (rc == 0) return;
    // A key's unnamed value is its default: the line names it so, and the
    // folder of the store, so that the user can see what is in the way.
    const QString what =
        *name ? QStringLiteral("the value \"%1\"").arg(QString::fromUtf8(name)) : QStringLiteral("the default value");
    char store[kPathBuffer];
    const QString where =
        plat_reg_dir(store, sizeof store) == 0 ? QStringLiteral(" in %1").arg(QFile::decodeName(store)) : QString();
    fail(failures,
         QStringLiteral("Could not write %1 of %2%3: %4").arg(what, QString::fromUtf8(key), where, systemReason(rc)));
}

QString appsFolder(plat_desktop_scope scope, int* rc) {
    char apps[kPathBuffer];
    *rc = plat_desktop_apps_dir(scope, apps, sizeof apps);
    return *rc == 0 ? QFile::decodeName(apps) : QString();
}

void registerDesktop(plat_desktop_scope scope, QStringList* failures) {
    int rc = 0;
    const QString apps = appsFolder(scope, &rc);
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    if (rc == 0)
        rc = plat_desktop_write_entry(QFile::encodeName(apps).constData(), kProtocolDesktopEntry,
                                      QCoreApplication::applicationName().toUtf8().constData(), program.constData(),
                                      "--protocol %u", "x-scheme-handler/drex;");
    if (rc != 0) {
        fail(failures, QStringLiteral("Could not register the desktop handler of drex links in %1: %2")
                           .arg(apps, systemReason(rc)));
        return;
    }
    rc = plat_desktop_set_default(scope, kMimeType, kProtocolDesktopEntry);
    if (rc != 0)
        fail(failures, QStringLiteral("Could not make %1 the default handler of drex links: %2")
                           .arg(QLatin1String(kProtocolDesktopEntry), systemReason(rc)));
}

void unregisterDesktop(plat_desktop_scope scope, QStringList* failures) {
    int rc = 0;
    const QByteArray apps = QFile::encodeName(appsFolder(scope, &rc));
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    // The entry's name is shared by every install: one that runs another
    // install's program is that install's handler, and stays with its
    // default.
    if (rc == 0 && plat_desktop_entry_is_ours(apps.constData(), kProtocolDesktopEntry) &&
        !plat_desktop_entry_runs(apps.constData(), kProtocolDesktopEntry, program.constData()))
        return;
    if (rc == 0) rc = plat_desktop_remove_entry(apps.constData(), kProtocolDesktopEntry);
    // A foreign file of that name was never ours to remove.
    if (rc == EPERM) return;
    if (rc == 0) rc = plat_desktop_unset_default(scope, kMimeType, kProtocolDesktopEntry);
    if (rc != 0)
        fail(failures, QStringLiteral("Could not remove the desktop handler of drex links: %1").arg(systemReason(rc)));
}

// The scope of root, and whether this user may write there; false with the
// reason otherwise.
bool writableScope(const QString& root, Scope* scope, QStringList* failures) {
    if (!scopeOf(root, scope)) {
        fail(failures, QStringLiteral("Unknown registry root %1").arg(root));
        return false;
    }
    if (!plat_reg_is_writable(scope->root)) {
        fail(failures, QStringLiteral("%1 cannot be written by this user").arg(root));
        return false;
    }
    return true;
}

}  // namespace

QString protocolCommand() {
    return QStringLiteral("\"%1\" --protocol \"%2\"").arg(programPath(), QStringLiteral("%1"));
}

bool registerProtocol(const QString& root, QStringList* failures) {
    QStringList failed;
    Scope scope;
    if (writableScope(root, &scope, &failed)) {
        setValue(scope.root, protocolKey(), "", description(), &failed);
        setValue(scope.root, protocolKey(), kUrlProtocolValue, QString(), &failed);
        setValue(scope.root, commandKey(), "", protocolCommand(), &failed);
        registerDesktop(scope.desktop, &failed);
    }
    return reported(failed, failures);
}

bool unregisterProtocol(const QString& root, QStringList* failures) {
    QStringList failed;
    Scope scope;
    if (writableScope(root, &scope, &failed)) {
        // Only values that still name this program: another program may
        // have taken the scheme over since.
        const QString command = readValue(scope.root, commandKey(), "");
        if (command == protocolCommand())
            plat_reg_delete_value(scope.root, PLAT_REG_VIEW_64, commandKey().constData(), "");
        if (command.isNull() || command == protocolCommand()) {
            plat_reg_delete_value(scope.root, PLAT_REG_VIEW_64, protocolKey().constData(), kUrlProtocolValue);
            if (readValue(scope.root, protocolKey(), "") == description())
                plat_reg_delete_value(scope.root, PLAT_REG_VIEW_64, protocolKey().constData(), "");
        }
        unregisterDesktop(scope.desktop, &failed);
    }
    return reported(failed, failures);
}

bool registerProtocolSystem(QStringList* failures) {
    return registerProtocol(QStringLiteral("HKEY_LOCAL_MACHINE"), failures);
}
bool registerProtocolUser(QStringList* failures) {
    return registerProtocol(QStringLiteral("HKEY_CURRENT_USER"), failures);
}
bool unregisterProtocolSystem(QStringList* failures) {
    return unregisterProtocol(QStringLiteral("HKEY_LOCAL_MACHINE"), failures);
}
bool unregisterProtocolUser(QStringList* failures) {
    return unregisterProtocol(QStringLiteral("HKEY_CURRENT_USER"), failures);
}

}  // namespace Core
