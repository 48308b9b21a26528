// Path, file-name and directory functions of Tav::Core::Utils.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "Localisation.h"
#include "Logger.h"
#include "Utils.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_err.h"

namespace Tav {
namespace Core {

const QString Utils::kIllegalFileNameChars = QStringLiteral("/*?:\"<>|\n\r\\");

namespace {

const QStringList& reservedNames() {
    static const QStringList names =
        QStringLiteral(
            "CON,PRN,AUX,NUL,COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,LPT1,LPT2,LPT3,LPT4,LPT5,LPT6,"
            "LPT7,LPT8,LPT9")
            .split(QLatin1Char(','));
    return names;
}

// UTF-8 lengths: below U+0080 one byte, below U+0800 two, the rest of the
// basic plane three, a surrogate pair four.
constexpr ushort kOneByteBelow = 0x80;
constexpr ushort kTwoBytesBelow = 0x800;
constexpr int kBmpBytes = 3;
constexpr int kPairBytes = 4;

bool isRoot(const QString& cleaned) { return cleaned == QLatin1String("/"); }

QString fromLocal(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// A name that ends in a dot loses its trailing dots and blanks.
void dropTrailingDots(QString& name) {
    if (!name.endsWith(QLatin1Char('.'))) return;
    static const QRegularExpression trailing(QStringLiteral("[\\.|\\s]+$"));
    name.remove(trailing);
}

}  // namespace

QString Utils::localAppDataPath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) return QString();
        base = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(base + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/') +
                           QCoreApplication::applicationName());
}

QString Utils::validateFileName(const QString& input) {
    QString name = input.trimmed();
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    static const QRegularExpression illegal(QStringLiteral("[/*?:\"<>|\\n\\r]"));
    name.replace(illegal, QStringLiteral("_"));
    static const QRegularExpression onlyDots(QStringLiteral("^\\.+$"));
    if (onlyDots.match(name).hasMatch()) name.replace(QLatin1Char('.'), QLatin1Char('_'));
    dropTrailingDots(name);
    for (const QString& reserved : reservedNames()) {
        if (name == reserved || name.startsWith(reserved + QLatin1Char('.'))) {
            name.prepend(QLatin1Char('_'));
            break;
        }
    }
    // A longer name cannot be made at all (ENAMETOOLONG); the cut may end
    // the name in a dot or a blank again, which the rule above drops.
    const QString cut = cutToUtf8Bytes(name, kMaxFileNameBytes);
    if (cut.size() != name.size()) {
        name = cut;
        dropTrailingDots(name);
    }
    return name;
}

QString Utils::cutToUtf8Bytes(const QString& name, int maxBytes) {
    int bytes = 0;
    int kept = 0;
    while (kept < name.size()) {
        const QChar c = name.at(kept);
        // A pair stands for one character of four bytes.
        const bool pair = c.isHighSurrogate() && kept + 1 < name.size() && name.at(kept + 1).isLowSurrogate();
        const ushort u = c.unicode();
        const int size = pair ? kPairBytes : u < kOneByteBelow ? 1 : u < kTwoBytesBelow ? 2 : kBmpBytes;
        if (bytes + size > maxBytes) break;
        bytes += size;
        kept += pair ? 2 : 1;
    }
    return kept == name.size() ? name : name.left(kept);
}

bool Utils::containsIllegalFileNameChar(const QString& name) {
    for (QChar c : kIllegalFileNameChars)
        if (name.contains(c)) return true;
    return false;
}

bool Utils::validatePath(const QString& path, QString* error) {
    QString p = path;
    static const QRegularExpression backslashes(QStringLiteral("\\\\+"));
    p.replace(backslashes, QStringLiteral("/"));
    const char* key = nullptr;
    if (p.endsWith(QLatin1String("/..")))
        key = "Path ends with /..";
    else if (p.startsWith(QLatin1String("../")))
        key = "Path begins with ../";
    else if (p.contains(QLatin1String("/../")))
        key = "Path contains /../";
    else if (p == QLatin1String(".."))
        key = "Path is ..";
    if (!key) return true;
    if (error) *error = fromLocal(TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup(key).c_str()));
    return false;
}

QString Utils::safeDirectoryPath(const QString& baseIn, const QString& relativeIn) {
    const QString base = truncateAtNul(baseIn.trimmed());
    const QString relative = truncateAtNul(relativeIn.trimmed());
    QString result;
    bool trailing = false;
    if (base.isEmpty()) {
        result = QDir::cleanPath(relative);
    } else if (!relative.isEmpty()) {
        trailing = relative.endsWith(QLatin1Char('/')) && !isRoot(QDir::cleanPath(relative));
        const QString cleanBase = QDir::cleanPath(base);
        result = QDir::cleanPath(isRoot(cleanBase) ? cleanBase + relative : base + QLatin1Char('/') + relative);
    } else {
        result = QDir::cleanPath(base);
        trailing = base.endsWith(QLatin1Char('/')) && !isRoot(result);
    }
    if (trailing && !result.endsWith(QLatin1Char('/')) && !isRoot(result)) result += QLatin1Char('/');
    return QDir::toNativeSeparators(result);
}

bool Utils::removeDirectory(const QString& path, bool recursive) {
    const QString cleaned = QDir::cleanPath(path);
    const QByteArray utf8 = cleaned.toUtf8();
    if (cleaned.isEmpty() || isRoot(cleaned)) {
        Qk::Core::logError(fromLocal(TVLOCAL::format("Illegal dir to delete: %s", utf8.constData())));
        return false;
    }
    tv_err_t rc = tv_dir_remove(utf8.constData(), recursive ? 1 : 0);
    if (QFileInfo::exists(cleaned)) {
        char desc[256] = {};
        if (rc != 0) tv_err_desc(rc, desc, sizeof desc);
        Qk::Core::logError(fromLocal(TVLOCAL::format("Could not delete %s. %s", utf8.constData(), desc)));
        return false;
    }
    return true;
}

// A backslash is a character of a name on this system, never a separator:
// a file named "back\slash.txt" keeps its whole name.
QString Utils::lastPathComponent(const QString& path) {
    if (path.trimmed().isEmpty()) return QString();
    QString p = path;
    if (p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString Utils::parentPath(const QString& path) {
    if (path.trimmed().isEmpty()) return QString();
    QString p = path.trimmed();
    if (p.endsWith(QLatin1Char('/'))) p.chop(1);
    p.chop(lastPathComponent(path).size());
    return p;
}

QString Utils::ensureTrailingSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString Utils::collapseWhitespace(const QString& text) { return text.simplified(); }

QString Utils::truncateAtNul(const QString& text) {
    const int nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

QString Utils::escapeQuotes(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\"\""));
    return truncateAtNul(out);
}

QString Utils::commandLineForLog(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QStringLiteral("\"\"\""), QStringLiteral("\\\""));
    return out;
}

QString Utils::combinePath(const QString& firstIn, const QString& secondIn) {
    QString first = firstIn.trimmed();
    QString second = secondIn.trimmed();
    QString result;
    QString ending;  // the part that ends the path
    if (!first.isEmpty() && !second.isEmpty()) {
        const QString cleanFirst = QDir::cleanPath(first);
        result = QDir::cleanPath(isRoot(cleanFirst) ? cleanFirst + second : first + QLatin1Char('/') + second);
        ending = second;
    } else if (!first.isEmpty() || !second.isEmpty()) {
        ending = first.isEmpty() ? second : first;
        result = QDir::cleanPath(ending);
    }
    if (ending.endsWith(QLatin1Char('/')) && !isRoot(QDir::cleanPath(ending)) && !isRoot(result) &&
        !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return QDir::toNativeSeparators(result);
}

}  // namespace Core
}  // namespace Tav
