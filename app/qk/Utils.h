// Tav::Core::Utils: the plain utilities class of the desktop program and the
// free helpers of its unit: window raising, the validated copying of map
// entries, the release version file, user agent, UUIDs, the Run-at-logon
// value, dumps of variant trees with secrets hidden, the decryption of
// secrets kept in the legacy encrypted form, and the path, file-name and
// directory functions.
//
// Thread rule: the virtual operations and the registry helpers run on the
// main thread; the validated copies, dumps, path functions and the legacy
// decryption keep no shared state and may run anywhere.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace Qk {

// The narrow window service under SetForegroundWindowInternal. The default
// answers 0 ("not a window"); the GUI library installs one that raises and
// activates its widgets.
class WindowService {
public:
    virtual ~WindowService() = default;
    // 0 when the handle is not a window; the handle when it already was in
    // front; otherwise non-zero when it was brought to the front.
    virtual quintptr bringToFront(quintptr window, bool clearTopmost);
};

}  // namespace Qk

namespace Tav {
namespace Core {

class Utils {
public:
    Utils() = default;

    virtual void startClock();
    virtual ~Utils();
    // "1" followed by as many zeros as value has digits; 0 when that does not fit.
    virtual quint64 roundUpOrderOfMagnitude(quint64 value);
    virtual int SetForegroundWindowInternal(quintptr window, bool clearTopmost);
    virtual QString systemLocaleName();
    // The validated copies: true when the value was stored under targetKey.
    // false with *ok still true: the key is absent; with *ok false: refused
    // (*error says why). The target is untouched unless true is returned.
    virtual bool validateAndMapQStringField(const QString& key, const QVariantMap& source, const QString& targetKey,
                                            QVariantMap& target, uint maxLength, bool* ok, QString* error,
                                            bool verbose);
    virtual bool validateAndMapBoolField(const QString& key, const QVariantMap& source, const QString& targetKey,
                                         QVariantMap& target, bool* ok, QString* error, bool verbose);
    virtual bool validateAndMapQUIntField(const QString& key, const QVariantMap& source, const QString& targetKey,
                                          QVariantMap& target, uint minimum, uint maximum, bool* ok, QString* error,
                                          bool verbose);
    virtual QString readReleaseVersion(const QString& path);

    // ---- free utilities ----
    // Creates or truncates path with exactly the given permission bits (a
    // file of an earlier version gets them again) and writes bytes, never
    // through a symbolic link; false with the reason in *error, *opened
    // saying whether the file was opened (so writing it failed).
    static bool writePrivateFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* opened,
                                 QString* error);
    static QString userAgent(const QString& product, const QString& version);
    static QString createUuidString();
    static bool isRunAtLogon(const QString& valueName);
    static void setRunAtLogon(const QString& valueName, const QString& programPath, bool enable);
    // Indented dump for log lines: keys whose lower-case form contains one of
    // the hidden words are left out; values of other keys with secret names,
    // and credentials inside texts, show as "***".
    static QString formatVariant(const QVariant& value, const QStringList& hiddenWords, int depth, bool showType);
    static QString formatVariantMap(const QVariantMap& map, const QStringList& hiddenWords, int depth, bool showType);
    // Decrypts a secret stored in the legacy form (hexadecimal DES-ECB). The
    // key comes from the three parts, or from the legacy key setting when
    // they are all empty. Only a result that is well-formed UTF-8 followed
    // by nothing but zero bytes is accepted, so a wrong key never yields a
    // garbage secret.
    static bool migrateEncryptedData(const QString& cipherHex, QString& plain, const QString& keyPart1,
                                     const QString& keyPart2, const QString& keyPart3);
    // The legacy key setting (eight characters; the built-in default until set).
    static QString legacyKey();
    static void setLegacyKey(const QString& key);
    static QString defaultLegacyKey();
    // The legacy key text the record migrations pass as the first key part
    // (a 36-character text in the form of a lower-case UUID): a setting with
    // a default chosen here. Secrets that another program encrypted under its
    // own key text cannot be migrated with it.
    static QString legacyKeyText();
    static void setLegacyKeyText(const QString& text);
    static QString defaultLegacyKeyText();

    // The window service (owned); null restores the default.
    static void setWindowService(std::unique_ptr<Qk::WindowService> service);
    static Qk::WindowService& windowService();

    // ---- the transfer program and its companion files in the install tree ----
    // Paths with "/" separators. The program folder is the running
    // executable's unless set (empty restores that); the install root is its
    // parent. Every path but tokenAuthKeyPath is returned whether or not the
    // file exists.
    static void setProgramFolder(const QString& folder);
    static QString programFolder();
    static QString installRootPath();
    // root/bin/tvcp when present (silent), else the copy beside the
    // executable, with an info line when it is there and an error line when not.
    static QString tvcpPath();
    static QString confFilePath();
    static QString webCertPath();
    static QString webKeyPath();
    static QString sshKeyOpensshPath();
    static QString sshKeyPuttyPath();
    // Empty when the key file is missing.
    static QString tokenAuthKeyPath();
    // A regular file named "*.tavela-env" or ending in the encrypted-file
    // trailer; unreadable files count as not encrypted.
    static bool isEncryptedFile(const QString& path);
    // Whether a listed file, or a file at any depth below a listed folder, is
    // encrypted (symbolic links are not followed).
    static bool containsEncryptedFiles(const QStringList& paths);

    // ---- paths, file names and directories ----
    static QString localAppDataPath();
    // One file-name component: also cut to kMaxFileNameBytes of UTF-8.
    static QString validateFileName(const QString& name);
    // The name cut to at most maxBytes of UTF-8, between characters (never
    // inside a surrogate pair); a name that fits comes back unchanged.
    static QString cutToUtf8Bytes(const QString& name, int maxBytes);
    static bool containsIllegalFileNameChar(const QString& name);
    // Refuses "..", paths beginning with "../", ending with "/.." or holding
    // "/../" (backslashes count as slashes). NOT a containment check: an
    // absolute path passes; callers that must stay inside a folder check
    // that themselves.
    static bool validatePath(const QString& path, QString* error);
    // Joins and cleans; ".." is resolved upward, so the result may lie
    // outside base. NOT a containment check: callers check that themselves.
    static QString safeDirectoryPath(const QString& base, const QString& relative);
    static bool removeDirectory(const QString& path, bool recursive);
    static QString lastPathComponent(const QString& path);
    static QString parentPath(const QString& path);
    static QString ensureTrailingSlash(const QString& path);
    static QString collapseWhitespace(const QString& text);
    static QString truncateAtNul(const QString& text);
    static QString escapeQuotes(const QString& text);
    static QString commandLineForLog(const QString& text);
    static QString combinePath(const QString& first, const QString& second);

    // ---- joining paths, server addresses and map keys ----
    // Which separators count as native: Posix ("/" only; a backslash is an
    // ordinary character) or Windows ("\\" native, turned into "/" in the
    // non-native form). Posix unless set; tests pick Windows to check the
    // native cases.
    enum class SeparatorProfile { Posix, Windows };
    static void setSeparatorProfile(SeparatorProfile profile);
    static SeparatorProfile separatorProfile();
    static QChar nativeSeparator();
    static QString toNativeSeparators(const QString& path);
    static QString fromNativeSeparators(const QString& path);
    // One separator ("/", or the native one when asked) between the parts;
    // b loses its leading and trailing separators; an empty part gives the
    // other, converted.
    static QString joinPath(const QString& a, const QString& b, bool native);
    // Lower-cased and trimmed, with "https://" put in front unless empty or
    // already "http://" or "https://".
    static QString normalizeHostUrl(const QString& text);
    // Each listed key whose value is absent, null or invalid becomes "".
    static void ensureKeys(QVariantMap& map, const QString* keys, int count);
    // Removes each listed key (absent ones are ignored).
    static void removeKeys(QVariantMap& map, const QString* keys, int count);
    // Converted like joinPath; separators at the end dropped (a lone one
    // stays), a leading run of three or more cut to two, and from the fourth
    // character on a separator that follows another removed (paths of five
    // characters or more only). An empty path stays empty.
    static QString tidyPath(const QString& path, bool native);
    // What follows the last separator (case-sensitive), after one trailing
    // separator is dropped; the whole text when there is none.
    static QString lastSegment(const QString& path, QChar separator);
    // The parts between slashes and backslashes (both, whatever the
    // profile: remote paths use either), empty parts left out.
    static QStringList splitPath(const QString& path);
    // How two split paths relate: 1 b contains a, 2 a contains b, 3 the same
    // path, 4 they diverge. An empty list contains every other.
    static int comparePathLists(const QStringList& a, const QStringList& b);
    // true when the folder exists or was made with its missing parents;
    // otherwise logs "Failed to create directory: " and the path.
    static bool makeDirectory(const QString& path);

    // ---- volumes (defined in the data model's target, which owns the
    // exception they throw) ----
    // The root of the volume that holds path, ending in "/": the longest
    // mount point above the nearest existing ancestor of the path, links
    // resolved. Throws Core::Exception "GetVolumePathName of %s failed: %ld"
    // when the path cannot be looked at, "Mount point not found for %s" when
    // no volume answers. Any thread.
    static QString volumeMountPoint(const QString& path);
    // The same, but "" on any failure (a Core::Exception is logged).
    static QString volumeMountPointOrEmpty(const QString& path);
    // Seam: answers in place of the lookup ("" means no volume); an empty
    // function restores the real lookup.
    static void setVolumeMountPointResolver(std::function<QString(const QString& path)> resolver);
    // The log-in start's desktop entry, written by setRunAtLogon beside the
    // Run value ("taveladrive.desktop" in the user's autostart folder).
    static const char* const kAutostartEntry;

    // The eleven characters a file name may not hold.
    static const QString kIllegalFileNameChars;
    // The longest file-name component the file systems take, in bytes.
    static constexpr int kMaxFileNameBytes = 255;
    // The current user's Run key (registry stand-in).
    static const char* const kRunKey;

protected:
    QElapsedTimer m_clock;  // invalid until started
};

}  // namespace Core
}  // namespace Tav
