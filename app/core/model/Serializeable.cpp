// The serialisable record base, the remote selection and the file record.
#include "Serializeable.h"

#include <QHash>
#include <QRegularExpression>

#include "CoreServices.h"
#include "Exceptions.h"
#include "QVariantJson.h"
#include "qk/Utils.h"

namespace Core {

namespace {
// Turns records into JSON and back by way of QVariantMap. The adapter's conversions throw until a
// subclass replaces them, and the base class implements them over a single map. The remote
// selection keeps its fields twice, as members for queries and as a map for output, so its setters
// write both. The file record parses a listing entry into typed fields and may own a second record
// as its target. Text that is not JSON raises JsonException code 1 before a record is touched.
constexpr int kNotImplemented = 3;
constexpr int kParseError = 1;
constexpr int kWriteError = 2;

const QString kSlash = QStringLiteral("/");

// The noreturn mark lets the adapter methods that have a result type end here without a return
// statement.
[[noreturn]] void notImplemented() { throw InternalException(kNotImplemented, QString()); }
}  // namespace

// ---- adapter ----

void SerializeableAdapter::fromJson(const QString&) { notImplemented(); }
// A conversion that a subclass does not replace ends in InternalException code 3 when it is
// called.
void SerializeableAdapter::fromJson(const QByteArray&) { notImplemented(); }
void SerializeableAdapter::fromVariantMap(const QVariantMap&) { notImplemented(); }
QString SerializeableAdapter::toJsonString() const { notImplemented(); }
QByteArray SerializeableAdapter::toJson() const { notImplemented(); }
QVariantMap SerializeableAdapter::toVariantMap() const { notImplemented(); }
void SerializeableAdapter::clear() { notImplemented(); }

// ---- JSON helpers ----

QVariantMap parseJsonMap(const QString& json, bool* ok) {
    // The flag tells only whether the text was JSON. For "[1]" it is true and the map is empty, so
    // a caller cannot tell that input from "{}".
    bool parsed = true;
    const QVariant v = qvariant_json_parse(json, parsed);
    if (ok) *ok = parsed;
    return v.type() == QVariant::Map ? v.toMap() : QVariantMap();
}

QByteArray writeJsonMap(const QVariantMap& map) {
    bool ok = true;
    const QByteArray out = qvariant_json_serialize(QVariant(map), ok);
    // Throwing keeps a failed write from passing as an empty document.
    if (!ok) throw JsonException(kWriteError, QString());
    return out;
}

// ---- base ----

void SerializeableBase::fromJson(const QString& json) {
    bool ok = true;
    const QVariantMap map = parseJsonMap(json, &ok);
    if (!ok) throw JsonException(kParseError, QString());
    // Reached only after a successful parse, so text that is not JSON leaves the old data in
    // place.
    setData(map);
}

// The bytes are taken as UTF-8 and go through the text overload, which keeps the error handling in
// one place.
void SerializeableBase::fromJson(const QByteArray& json) { fromJson(QString::fromUtf8(json)); }
void SerializeableBase::fromVariantMap(const QVariantMap& map) { setData(map); }
QString SerializeableBase::toJsonString() const { return QString::fromUtf8(toJson()); }
// Writes what toVariantMap returns, so both JSON forms follow from that one method.
QByteArray SerializeableBase::toJson() const { return writeJsonMap(toVariantMap()); }
QVariantMap SerializeableBase::toVariantMap() const { return m_data; }
void SerializeableBase::clear() { m_data.clear(); }
void SerializeableBase::insert(const QString& key, const QVariant& value) { m_data.insert(key, value); }
int SerializeableBase::remove(const QString& key) { return m_data.remove(key); }
QVariant SerializeableBase::value(const QString& key) const { return m_data.value(key); }
QVariantMap SerializeableBase::data() const { return m_data; }
// Replaces the whole map and merges nothing: keys missing from the new data are gone.
void SerializeableBase::setData(const QVariantMap& data) { m_data = data; }

}  // namespace Core

namespace tavelamirra {

namespace {
const QString kRemotedir = QStringLiteral("remotedir");
const QString kInclude = QStringLiteral("include");
const QString kReadable = QStringLiteral("readable");
const QString kSyncable = QStringLiteral("syncable");
const QString kWriteable = QStringLiteral("writeable");
const QString kDeletable = QStringLiteral("deletable");

// "/a" becomes "/a/", "/a/" stays as it is, and an empty text becomes "/".
QString withSlash(const QString& dir) { return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'); }

// A flag of the map: its value when it reads as a boolean, otherwise the
// default with an information line.
bool readFlag(const QVariantMap& map, const QString& key) {
    // A missing flag counts as true, so an entry that gives only its folder gets all four rights.
    // Texts convert as well: "false" and "0" read as false, other non-empty texts as true.
    const QVariant v = map.value(key);
    if (v.isValid() && v.canConvert<bool>()) return v.toBool();
    Core::logInfo(QStringLiteral("\"%1\" field expected for RemoteSelection").arg(key));
    return true;
}
}  // namespace

// The defaults go into the map too, so a selection that was never filled already writes its four
// flags.
RemoteSelection::RemoteSelection() {
    m_data.insert(kReadable, true);
    m_data.insert(kSyncable, true);
    m_data.insert(kWriteable, true);
    m_data.insert(kDeletable, true);
}

// Touches the members only. Both callers deal with m_data themselves: setData replaces it and
// clear empties it.
void RemoteSelection::resetMembers() {
    m_include.clear();
    m_remotedir.clear();
    m_readable = m_syncable = m_writeable = m_deletable = true;
}

void RemoteSelection::setRemotedir(const QString& dir) {
    // The member gets the closing slash while the map keeps the text as given: for "/a" the member
    // is "/a/" and the JSON says "/a".
    m_remotedir = withSlash(dir);
    m_data.insert(kRemotedir, dir);
}

void RemoteSelection::setInclude(const QStringList& include) {
    // An empty list changes nothing, so an earlier list stays in force; clear and setData are the
    // ways to drop it.
    if (include.isEmpty()) return;
    m_include = include;
    m_data.insert(kInclude, include);
}

// Like the other flag setters, this one writes the member that queries use and the map that is
// serialised. Writing just one would make them disagree.
void RemoteSelection::setReadable(bool on) {
    m_readable = on;
    m_data.insert(kReadable, on);
}
void RemoteSelection::setSyncable(bool on) {
    m_syncable = on;
    m_data.insert(kSyncable, on);
}
void RemoteSelection::setWriteable(bool on) {
    m_writeable = on;
    m_data.insert(kWriteable, on);
}
void RemoteSelection::setDeletable(bool on) {
    m_deletable = on;
    m_data.insert(kDeletable, on);
}

void RemoteSelection::setData(const QVariantMap& data) {
    // Comes first because the include list is assigned only when the data has a usable one;
    // otherwise the list of the previous selection would remain.
    resetMembers();
    m_data = data;
    const QVariant include = data.value(kInclude);
    // A single text converts to a list of one, so "docs" is taken as one entry.
    if (include.isValid() && include.canConvert<QStringList>()) m_include = include.toStringList();
    // An include value that yields no entries leaves the map, so it is written back as no
    // restriction at all.
    if (m_include.isEmpty()) m_data.remove(kInclude);
    m_readable = readFlag(data, kReadable);
    // The remote folder is what a selection is: without it the entry is unusable.
    const QVariant dir = data.value(kRemotedir);
    // Lists and maps are refused by type, whatever canConvert says of them. A number passes and
    // becomes its text, so 5 gives "5".
    if (!dir.isValid() || !dir.canConvert<QString>() || dir.type() == QVariant::List || dir.type() == QVariant::Map)
        throw Core::JsonException(1, QString());
    m_remotedir = dir.toString();
    m_syncable = readFlag(data, kSyncable);
    m_writeable = readFlag(data, kWriteable);
    m_deletable = readFlag(data, kDeletable);
    // The level is tested first so that the JSON text is built only when it will be logged.
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("tavelamirra::RemoteSelection::setData() %1").arg(toJsonString()));
}

void RemoteSelection::clear() {
    m_data.clear();
    resetMembers();
}

bool RemoteSelection::isUnder(const QString& path) const { return path.startsWith(m_remotedir); }

bool RemoteSelection::isSelected(const QString& path) const {
    // The slash is added here because setData stores the folder as given, while setRemotedir
    // stores it with the slash. With "/sync" as the folder the base is "/sync/", so "/sync/a"
    // passes and "/syncold" does not. "/sync" without its slash fails too, and a base of "/"
    // admits any path.
    const QString base = withSlash(m_remotedir);
    if (!(path == base || base == QLatin1String("/") || path.startsWith(base))) return false;
    // No include list means that everything below the folder is selected.
    if (m_include.isEmpty()) return true;
    // Entries must match the whole path. A path below an included entry is not selected unless it
    // is listed itself.
    for (const QString& entry : m_include)
        if (path == Tav::Core::Utils::joinPath(m_remotedir, entry, false)) return true;
    return false;
}

bool RemoteSelection::operator==(const RemoteSelection& other) const {
    return m_remotedir == other.m_remotedir && m_include == other.m_include && m_readable == other.m_readable &&
           m_syncable == other.m_syncable && m_writeable == other.m_writeable;
}

// Uses only the folder, which operator== compares as well, so equal selections hash alike.
// Selections of one folder with different include lists collide and are told apart by the
// comparison.
uint qHash(const RemoteSelection& selection, uint seed) { return ::qHash(selection.remotedir(), seed); }

}  // namespace tavelamirra

namespace Core {

namespace {
const QString kPath = QStringLiteral("path");
const QString kApplication = QStringLiteral("application");
const QString kType = QStringLiteral("type");
const QString kSize = QStringLiteral("size");
const QString kMtime = QStringLiteral("mtime");
const QString kTarget = QStringLiteral("target");
const QString kPermissions = QStringLiteral("permissions");
const QString kName = QStringLiteral("name");

QString fieldExpected(const QString& key) {
    return QStringLiteral("\"%1\" field expected for FileRepresentation").arg(key);
}
QString unexpected(const QString& key, const QVariant& v) {
    return QStringLiteral("Unexpected value for %1: %2").arg(key, v.toString());
}

// The last component of a "/" path, one trailing "/" ignored.
QString lastComponent(const QString& path) {
    // "/a/b/" and "/a/b" both give "b", and a text without a slash is returned whole. For "/"
    // nothing is left after the chop, so the name is empty.
    QString p = path;
    if (p.endsWith(QLatin1Char('/'))) p.chop(1);
    const int at = p.lastIndexOf(QLatin1Char('/'));
    return at < 0 ? p : p.mid(at + 1);
}
}  // namespace

FileRepresentation::FileRepresentation() : m_path(kSlash) {}

FileRepresentation::FileRepresentation(const FileRepresentation& other) : SerializeableAdapter() { copyFrom(other); }

FileRepresentation& FileRepresentation::operator=(const FileRepresentation& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

FileRepresentation::~FileRepresentation() = default;

void FileRepresentation::copyFrom(const FileRepresentation& other) {
    m_path = other.m_path;
    m_application = other.m_application;
    m_name = other.m_name;
    m_type = other.m_type;
    m_size = other.m_size;
    m_modTime = other.m_modTime;
    // The target is copied in depth, through any targets of its own, because each record owns its
    // target and deletes it.
    m_target.reset(other.target() ? new FileRepresentation(*other.target()) : nullptr);
    m_deletable = other.isDeletable();
    m_editable = other.isEditable();
    // Read through the getter, so a record named ".cfg" with the view right is copied with the
    // flag off. Original and copy still give the same answer, since the name is copied too.
    m_viewable = other.isViewable();
    m_renamable = other.isRenamable();
    m_canMkdir = other.canMakeDirectory();
    m_readable = other.isReadable();
}

void FileRepresentation::fromJson(const QString& json) {
    bool ok = true;
    const QVariantMap map = parseJsonMap(json, &ok);
    // Thrown before fromVariantMap clears the record, so the old fields survive bad text.
    if (!ok) throw JsonException(kParseError, QString());
    fromVariantMap(map);
}

void FileRepresentation::clear() {
    m_path = kSlash;
    m_application.clear();
    m_name.clear();
    m_type = Invalid;
    m_size = 0;
    m_modTime = QDateTime();
    m_target.reset();
    m_deletable = m_editable = m_viewable = m_renamable = m_canMkdir = m_readable = false;
}

void FileRepresentation::fromVariantMap(const QVariantMap& map) {
    // Every field starts from its cleared value, and the branches below rely on it: a missing size
    // stays 0, missing rights stay false and an unknown type stays Invalid.
    clear();
    if (map.contains(kMtime)) m_modTime = QDateTime::fromString(map.value(kMtime).toString(), Qt::ISODate);
    if (map.contains(kSize)) m_size = map.value(kSize).toULongLong();

    if (map.contains(kPermissions)) {
        const QVariant perms = map.value(kPermissions);
        // The expected form is a list of objects such as {"name": "view"}. A plain text goes to
        // the warning branch.
        if (perms.canConvert<QVariantList>() && perms.type() != QVariant::String) {
            for (const QVariant& element : perms.toList()) {
                if (element.type() != QVariant::Map && element.type() != QVariant::Hash) {
                    // A malformed element is logged and skipped, and the rest of the list still
                    // counts.
                    logWarning(unexpected(kPermissions, element));
                    continue;
                }
                const QVariant name = element.toMap().value(kName);
                if (!name.isValid()) {
                    logWarning(fieldExpected(kName));
                    continue;
                }
                const QString n = name.toString();
                // "edit" and "write" set the same flag. Names not listed here are passed over
                // without a log line.
                if (n == QLatin1String("view"))
                    m_viewable = true;
                else if (n == QLatin1String("read"))
                    m_readable = true;
                else if (n == QLatin1String("delete"))
                    m_deletable = true;
                else if (n == QLatin1String("edit") || n == QLatin1String("write"))
                    m_editable = true;
                else if (n == QLatin1String("rename"))
                    m_renamable = true;
                else if (n == QLatin1String("mkdir"))
                    m_canMkdir = true;
            }
        } else {
            logWarning(unexpected(kPermissions, perms));
        }
    } else if (isDebugLogging()) {
        logDebug(fieldExpected(kPermissions));
    }

    if (map.contains(kType)) {
        // "project" is treated as a container. Another unknown type is logged and leaves the
        // record Invalid, unlike a missing type, which makes it a directory.
        const QString t = map.value(kType).toString();
        if (t == QLatin1String("container") || t == QLatin1String("project"))
            m_type = Container;
        else if (t == QLatin1String("directory"))
            m_type = Directory;
        else if (t == QLatin1String("file"))
            m_type = File;
        else if (t == QLatin1String("symbolic_link"))
            m_type = SymbolicLink;
        else
            logWarning(QStringLiteral("Unrecognized file \"type\" %1").arg(t));
    } else {
        if (isDebugLogging())
            logDebug(QStringLiteral("FileRepresentation::fromVariantMap() [path=%1] file type not found")
                         .arg(map.value(kPath).toString()));
        m_type = Directory;
    }

    if (map.contains(kPath)) {
        QString p = map.value(kPath).toString();
        // Needs the type, so it must follow the type step. A directory "/a/b" gets the path
        // "/a/b/", while a file, a container or a link keeps its path unchanged.
        if (m_type == Directory && !p.endsWith(QLatin1Char('/'))) p.append(QLatin1Char('/'));
        setPath(p);
        // The name comes from the path, not from a field of the map; isViewable depends on it.
        m_name = lastComponent(p);
    } else {
        // Without a path the record is Invalid whatever its type said, though its size, time and
        // rights stay filled.
        m_type = Invalid;
        if (isDebugLogging()) logDebug(fieldExpected(kPath));
    }

    m_target.reset();
    if (map.contains(kTarget)) {
        const QVariant t = map.value(kTarget);
        if (t.type() == QVariant::Map || t.type() == QVariant::Hash) {
            // The target follows the same rules, so one without a "type" becomes a directory and
            // makes isDirectory(true) hold for the link.
            m_target.reset(new FileRepresentation());
            m_target->fromVariantMap(t.toMap());
        } else {
            logWarning(unexpected(kTarget, t));
        }
    }

    if (map.contains(kApplication)) m_application = map.value(kApplication).toString();
}

bool FileRepresentation::isContainer() const {
    // A symbolic link counts as a container whatever its target is, or when it has none.
    return m_type == Container || m_type == Directory || m_type == SymbolicLink;
}

bool FileRepresentation::isDirectory(bool followLinks) const {
    if (m_type == Directory) return true;
    // Follows one step only: a link whose target is itself a link is not reported as a directory.
    return followLinks && m_type == SymbolicLink && m_target && m_target->type() == Directory;
}

QString FileRepresentation::toString() const {
    QString type;
    switch (m_type) {
    case Container: type = QStringLiteral("container"); break;
    case Directory: type = QStringLiteral("directory"); break;
    case File: type = QStringLiteral("file"); break;
    case SymbolicLink: type = QStringLiteral("symbolic_link"); break;
    default: type = QStringLiteral("invalid"); break;
    }
    // All nine texts go in with one arg call, so a "%2" inside a path or name is not taken for a
    // placeholder. The read and mkdir rights and the target are left out.
    return QStringLiteral(
               "FileRepresentation[path=%1 type=%2 deletable=%3 editable=%4 viewable=%5 size=%6 name=%7 modTime=%8 "
               "renamable=%9")
        .arg(m_path, type, QString::number(m_deletable ? 1 : 0), QString::number(m_editable ? 1 : 0),
             QString::number(m_viewable ? 1 : 0), QString::number(m_size), m_name, m_modTime.toString(Qt::TextDate),
             QString::number(m_renamable ? 1 : 0));
}

bool FileRepresentation::isDeletable() const { return m_deletable; }
bool FileRepresentation::isEditable() const { return m_editable; }
bool FileRepresentation::isRenamable() const { return m_renamable; }
bool FileRepresentation::canMakeDirectory() const { return m_canMkdir; }
bool FileRepresentation::isReadable() const { return m_readable; }
const FileRepresentation* FileRepresentation::target() const { return m_target.get(); }
// A name with a leading dot hides the item even when the listing grants the view right; the other
// rights are not affected.
bool FileRepresentation::isViewable() const { return m_name.startsWith(QLatin1Char('.')) ? false : m_viewable; }

// An empty path becomes "/", the same value that a new or cleared record has. The name is not
// derived again here.
void FileRepresentation::setPath(const QString& path) { m_path = path.isEmpty() ? kSlash : path; }

}  // namespace Core
