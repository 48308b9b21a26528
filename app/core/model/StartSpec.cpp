// The start spec, the last-file record and the run-state names
// (see StartSpec.h).
#include "StartSpec.h"

#include "CoreServices.h"
#include "Exceptions.h"
#include "SyncEvent.h"
#include "qk/Localisation.h"

namespace tavelamirra {

const QString StartSpec::kAdditionalParams = QStringLiteral("additional_params");
const QString StartSpec::kCipher = QStringLiteral("cipher");
const QString StartSpec::kDedup = QStringLiteral("dedup");
const QString StartSpec::kDirection = QStringLiteral("direction");
const QString StartSpec::kExclude = QStringLiteral("exclude");
const QString StartSpec::kHost = QStringLiteral("host");
const QString StartSpec::kIgnoreDelete = QStringLiteral("ignore_delete");
const QString StartSpec::kInclude = QStringLiteral("include");
const QString StartSpec::kLocaldir = QStringLiteral("localdir");
const QString StartSpec::kName = QStringLiteral("name");
const QString StartSpec::kRemoteSelection = QStringLiteral("remote_selection");
const QString StartSpec::kRemotedir = QStringLiteral("remotedir");
const QString StartSpec::kUser = QStringLiteral("user");

namespace {

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
const QString kErrorMessage = QStringLiteral("error_message");
const QString kPath = QStringLiteral("path");
const QString kSizeBytes = QStringLiteral("size_bytes");
const QString kWrittenBytes = QStringLiteral("written_bytes");

}  // namespace

StartSpec::~StartSpec() = default;

void StartSpec::setData(const QVariantMap& data) {
    Core::SerializeableBase::setData(data);
    // The engine takes its flags as "1" and "0" whatever form they came in.
    for (auto it = m_data.begin(); it != m_data.end(); ++it) {
        if (!it.value().canConvert<QString>()) continue;
        const QString text = it.value().toString();
        if (text == kTrue)
            it.value() = QStringLiteral("1");
        else if (text == kFalse)
            it.value() = QStringLiteral("0");
    }
}

QStringList StartSpec::additionalParams() const { return value(kAdditionalParams).toStringList(); }
QStringList StartSpec::exclude() const { return value(kExclude).toStringList(); }
QStringList StartSpec::include() const { return value(kInclude).toStringList(); }
QString StartSpec::direction() const { return value(kDirection).toString(); }
QString StartSpec::host() const { return value(kHost).toString(); }
QString StartSpec::localdir() const { return value(kLocaldir).toString(); }
QString StartSpec::name() const { return value(kName).toString(); }
QString StartSpec::remotedir() const { return value(kRemotedir).toString(); }
QString StartSpec::user() const { return value(kUser).toString(); }

QString StartSpec::selectedRemoteDir() const {
    const QVariantList selections = value(kRemoteSelection).toList();
    if (selections.isEmpty()) return QString();
    try {
        RemoteSelection selection;
        selection.setData(selections.first().toMap());
        return selection.remotedir();
    } catch (const Core::Exception& e) {
        Core::logError(QStringLiteral("Failed to parse RemoteSelection: %1 (%2)").arg(e.message()).arg(e.code()));
        return QString();
    }
}

bool StartSpec::equal(const StartSpec& other) const { return m_taskId == other.m_taskId && m_data == other.m_data; }

bool StartSpec::sameTarget(const StartSpec& other) const {
    return m_taskId == other.m_taskId && direction() == other.direction() && exclude() == other.exclude() &&
           host() == other.host() && include() == other.include() && name() == other.name() && user() == other.user();
}

QString StartSpec::description() const {
    return QStringLiteral("%1%2, %3:%4")
        .arg(host(), remotedir(), QString::fromStdString(TVLOCAL::format("remote selection")), selectedRemoteDir());
}

void FileStats::fromMap(const QVariantMap& map) {
    errorMessage = map.value(kErrorMessage).toString();
    path = map.value(kPath).toString();
    size = map.value(kSizeBytes).toULongLong();
    written = map.value(kWrittenBytes).toULongLong();
    status = Done;
}

void FileStats::toMap(QVariantMap& map) const {
    map.insert(kErrorMessage, errorMessage);
    map.insert(kPath, path);
    map.insert(kSizeBytes, QVariant::fromValue<quint64>(size));
    map.insert(kWrittenBytes, QVariant::fromValue<quint64>(written));
}

QString FileStats::toString() const {
    return QStringLiteral("FileStats[status=%1 path=%2 size=%3/%4 error=%5]")
        .arg(status)
        .arg(path)
        .arg(written)
        .arg(size)
        .arg(errorMessage);
}

void FileStats::update(const SyncEvent& event) { update(event, QTime::currentTime()); }

void FileStats::update(const SyncEvent& event, const QTime& now) {
    updatedAt = now;
    const FileSyncRecord& result = event.fileSyncStats();
    if (!result.path.isEmpty()) {
        if (!result.message.isEmpty()) errorMessage = result.message;
        if (result.path != path) {
            path = result.path;
            pathChangedAt = now;
        }
        size = result.size;
        if (result.result == SYNC_RESULT_CONFLICT)
            status = Conflict;
        else if (result.result == SYNC_RESULT_ERROR)
            status = Error;
        else if (!result.status.isEmpty())
            status = Done;
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("Sync_file_sync_stats[%1 %2 bytes=%3 error=%4]")
                               .arg(result.path, result.status)
                               .arg(result.size)
                               .arg(errorMessage));
    }
    const FileXferRecord& xfer = event.fileXferStats();
    if (!xfer.path.isEmpty()) {
        if (!xfer.errorText.isEmpty()) errorMessage = xfer.errorText;
        if (xfer.path != path) {
            path = xfer.path;
            status = Transferring;
            pathChangedAt = now;
        }
        size = xfer.size;
        written = xfer.written;
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("Sync_file_xfer_stats[%1 bytes=%2/%3 total t/w=%4/%5 elapsed=%6 delay=%7 "
                                          "lost=%8 ratecap=%9 error=%10(%11)]")
                               .arg(xfer.path)
                               .arg(xfer.written)
                               .arg(xfer.size)
                               .arg(xfer.totalTransferred)
                               .arg(xfer.totalWritten)
                               .arg(xfer.elapsed)
                               .arg(xfer.delay)
                               .arg(xfer.lost)
                               .arg(xfer.ratecap)
                               .arg(errorMessage)
                               .arg(xfer.errorCode));
    }
    if (Core::isTraceLogging()) Core::logTrace(toString());
}

QString stateName(int state) {
    static const char* const kNames[] = {"Error", "Error (Closing)", "Not Running", "Running", "Starting"};
    if (state >= 0 && state < static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return QString::fromLatin1(kNames[state]);
    return QStringLiteral("Unhandled Mirra State: %1").arg(state);
}

}  // namespace tavelamirra
