// The activity query of the transfers paths: the state and progress of one
// application's transfers, polled by web pages and other processes with an
// iteration token, so that a poll lists only what changed since the last
// one and every running transfer. It needs no key and answers no secret.
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "HttpStatus.h"
#include "QVariantJson.h"
#include "TransferManager.h"
#include "Transfers4HttpHandler.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "model/Utils.h"

namespace Core {

namespace {

using namespace HttpStatus;
constexpr quint64 kBitsPerKbit = 1000;
constexpr quint64 kMicrosecondsPerSecond = 1000000;

const QString kConnectSettings = QStringLiteral("tavela_connect_settings");

// Rates are kept in bits per second and reported in Kbps as the low 32
// bits of the quotient.
quint32 kbps(quint64 bitsPerSecond) { return static_cast<quint32>(bitsPerSecond / kBitsPerKbit); }

// One member of an activity entry.
struct EntryField {
    enum Id {
        AddTime,
        BytesExpected,
        BytesWritten,
        CalculatedRate,
        ConnectSettings,
        CurrentFile,
        ElapsedUsec,
        EndTime,
        ErrorCode,
        ErrorDesc,
        LockMinRate,
        LockRatePolicy,
        LockTargetRate,
        MinRate,
        ModifyTime,
        Percentage,
        PreviousStatus,
        RatePolicy,
        RemainingUsec,
        StartTime,
        Status,
        TargetRateCap,
        TargetRate,
        Title,
        IterationToken,
        TransferSpec,
        Uuid,
    };
    EntryField(const QString& name, Id which) : key(name), id(which), encodedKey(QVariantJsonWriter::encodeKey(name)) {}

    QString key;
    Id id;
    QByteArray encodedKey;  // the key as the writer writes it, made once
};

// The members of an entry in the order a QVariantMap keeps their keys; the
// spec's key differs between the API's versions.
std::vector<EntryField> sortedFields(const QString& specKey) {
    std::vector<EntryField> fields = {
        {QStringLiteral("add_time"), EntryField::AddTime},
        {QStringLiteral("bytes_expected"), EntryField::BytesExpected},
        {QStringLiteral("bytes_written"), EntryField::BytesWritten},
        {QStringLiteral("calculated_rate_kbps"), EntryField::CalculatedRate},
        {kConnectSettings, EntryField::ConnectSettings},
        {QStringLiteral("current_file"), EntryField::CurrentFile},
        {QStringLiteral("elapsed_usec"), EntryField::ElapsedUsec},
        {QStringLiteral("end_time"), EntryField::EndTime},
        {QStringLiteral("error_code"), EntryField::ErrorCode},
        {QStringLiteral("error_desc"), EntryField::ErrorDesc},
        {QStringLiteral("lock_min_rate"), EntryField::LockMinRate},
        {QStringLiteral("lock_rate_policy"), EntryField::LockRatePolicy},
        {QStringLiteral("lock_target_rate"), EntryField::LockTargetRate},
        {QStringLiteral("min_rate_kbps"), EntryField::MinRate},
        {QStringLiteral("modify_time"), EntryField::ModifyTime},
        {QStringLiteral("percentage"), EntryField::Percentage},
        {QStringLiteral("previous_status"), EntryField::PreviousStatus},
        {QStringLiteral("rate_policy"), EntryField::RatePolicy},
        {QStringLiteral("remaining_usec"), EntryField::RemainingUsec},
        {QStringLiteral("start_time"), EntryField::StartTime},
        {QStringLiteral("status"), EntryField::Status},
        {QStringLiteral("target_rate_cap_kbps"), EntryField::TargetRateCap},
        {QStringLiteral("target_rate_kbps"), EntryField::TargetRate},
        {QStringLiteral("title"), EntryField::Title},
        {QStringLiteral("transfer_iteration_token"), EntryField::IterationToken},
        {specKey, EntryField::TransferSpec},
        {QStringLiteral("uuid"), EntryField::Uuid},
    };
    std::sort(fields.begin(), fields.end(), [](const EntryField& a, const EntryField& b) { return a.key < b.key; });
    return fields;
}

const std::vector<EntryField>& entryFields(const QString& specKey) {
    // Handlers of every version run on the server's thread; one list per
    // spec key, made once.
    static QMutex lock;
    static std::map<QString, std::vector<EntryField>> made;
    QMutexLocker hold(&lock);
    auto it = made.find(specKey);
    if (it == made.end()) it = made.emplace(specKey, sortedFields(specKey)).first;
    return it->second;
}

// The record members an entry shows, read in one ordered walk of the
// record instead of one map look-up per member: a poll reads about 25
// members of each of hundreds of records.
enum RecordSlot {
    SlotAddedTime,
    SlotAppId,
    SlotBandwidthCap,
    SlotBitRate,
    SlotBytesExpected,
    SlotBytesWritten,
    SlotCurrentFile,
    SlotEndTime,
    SlotErrorCode,
    SlotErrorMessage,
    SlotId,
    SlotInput,
    SlotIterationToken,
    SlotMicroSecondsElapsed,
    SlotMinimumLocked,
    SlotMinimumRate,
    SlotModifiedTime,
    SlotPreviousState,
    SlotProgress,
    SlotRatePolicy,
    SlotRatePolicyLocked,
    SlotStartTime,
    SlotState,
    SlotTargetRate,
    SlotTargetRateLocked,
    kSlotCount
};

// QString's own order (UTF-16 code units, then length), compared inline:
// the walk compares every key of the record once.
int compareKeys(const QString& a, const QString& b) {
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    const int common = std::min(a.size(), b.size());
    for (int i = 0; i < common; ++i)
        if (x[i] != y[i]) return x[i].unicode() < y[i].unicode() ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Thread rule: one reader per answer, used on the handler's thread; the key
// list it shares is made once and only read.
class RecordReader {
public:
    RecordReader() : m_keys(sortedKeys()) {}

    // The values of one record; they hold until the record next changes.
    void read(const QVariantMap& record) {
        m_found.fill(nullptr);
        auto it = record.constBegin();
        const auto end = record.constEnd();
        size_t next = 0;
        while (it != end && next < m_keys.size()) {
            const int order = compareKeys(it.key(), m_keys[next].first);
            if (order < 0) {
                ++it;
            } else if (order > 0) {
                ++next;
            } else {
                m_found[m_keys[next].second] = &it.value();
                ++it;
                ++next;
            }
        }
    }

    // What the record's typed getters answer, a missing member included.
    QString text(RecordSlot slot) const { return m_found[slot] ? m_found[slot]->toString() : QString(); }
    quint64 unsignedInteger(RecordSlot slot) const { return m_found[slot] ? m_found[slot]->toULongLong() : 0; }
    int integer(RecordSlot slot) const { return m_found[slot] ? m_found[slot]->toInt() : 0; }
    bool flag(RecordSlot slot) const { return m_found[slot] && m_found[slot]->toBool(); }
    float real(RecordSlot slot) const { return m_found[slot] ? m_found[slot]->toFloat() : 0.0f; }

private:
    using Keys = std::vector<std::pair<QString, RecordSlot>>;
    static const Keys& sortedKeys() {
        static const Keys keys = [] {
            Keys made = {
                {TransferProperties::kAddedTime, SlotAddedTime},
                {TransferProperties::kAppId, SlotAppId},
                {TransferProperties::kBandwidthCap, SlotBandwidthCap},
                {TransferProperties::kBitRate, SlotBitRate},
                {TransferProperties::kBytesExpected, SlotBytesExpected},
                {TransferProperties::kBytesWritten, SlotBytesWritten},
                {TransferProperties::kCurrentFile, SlotCurrentFile},
                {TransferProperties::kEndTime, SlotEndTime},
                {TransferProperties::kErrorCode, SlotErrorCode},
                {TransferProperties::kErrorMessage, SlotErrorMessage},
                {kKeyId, SlotId},
                {TransferProperties::kInput, SlotInput},
                {TransferProperties::kIterationToken, SlotIterationToken},
                {TransferProperties::kMicroSecondsElapsed, SlotMicroSecondsElapsed},
                {TransferProperties::kMinimumLocked, SlotMinimumLocked},
                {TransferProperties::kMinimumRate, SlotMinimumRate},
                {TransferProperties::kModifiedTime, SlotModifiedTime},
                {TaskProperties::kPreviousState, SlotPreviousState},
                {TransferProperties::kProgress, SlotProgress},
                {TransferProperties::kRatePolicy, SlotRatePolicy},
                {TransferProperties::kRatePolicyLocked, SlotRatePolicyLocked},
                {TransferProperties::kStartTime, SlotStartTime},
                {TaskProperties::kState, SlotState},
                {TransferProperties::kTargetRate, SlotTargetRate},
                {TransferProperties::kTargetRateLocked, SlotTargetRateLocked},
            };
            std::sort(made.begin(), made.end(), [](const Keys::value_type& a, const Keys::value_type& b) {
                return compareKeys(a.first, b.first) < 0;
            });
            return made;
        }();
        return keys;
    }

    const Keys& m_keys;
    std::array<const QVariant*, kSlotCount> m_found{};
};

// Times as the answer writes them (local time, ISO form, "" for none), the
// zone read once per answer instead of once per time: the same text as
// Utils::formatMsecs, which asks the zone again for every value.
class LocalTimes {
public:
    LocalTimes() { tzset(); }
    QString format(quint64 msecs) {
        // Where the toolkit converts by rules of its own (before 1970, after
        // 2037) or the C library cannot, its own conversion answers.
        if (msecs == 0 || msecs > kLastLocalMsecs) return getUtils()->formatMsecs(static_cast<qint64>(msecs));
        const time_t seconds = static_cast<time_t>(msecs / kMillisecondsPerSecond);
        struct tm local;
        if (!localtime_r(&seconds, &local) || local.tm_year + kTmYearBase > kLastIsoYear)
            return getUtils()->formatMsecs(static_cast<qint64>(msecs));
        // "YYYY-MM-DDTHH:MM:SS", every field in range here: the year is
        // 1970..2037, the others as the C library gives them.
        QChar text[kIsoChars];
        QChar* at = text;
        at = digits(at, local.tm_year + kTmYearBase, kYearDigits);
        *at++ = QLatin1Char('-');
        at = digits(at, local.tm_mon + 1, kFieldDigits);
        *at++ = QLatin1Char('-');
        at = digits(at, local.tm_mday, kFieldDigits);
        *at++ = QLatin1Char('T');
        at = digits(at, local.tm_hour, kFieldDigits);
        *at++ = QLatin1Char(':');
        at = digits(at, local.tm_min, kFieldDigits);
        *at++ = QLatin1Char(':');
        at = digits(at, local.tm_sec, kFieldDigits);
        return QString(text, static_cast<int>(at - text));
    }

private:
    static constexpr quint64 kMillisecondsPerSecond = 1000;
    static constexpr quint64 kLastLocalMsecs = 2145916799000ULL;  // 2037-12-31T23:59:59 UTC
    static constexpr int kTmYearBase = 1900;
    static constexpr int kLastIsoYear = 9999;
    static constexpr int kIsoChars = 19;
    static constexpr int kYearDigits = 4;
    static constexpr int kFieldDigits = 2;
    static constexpr int kDecimalBase = 10;

    // A number of 0..10^width-1 in width decimal digits, zero-padded.
    static QChar* digits(QChar* at, int number, int width) {
        for (int i = width - 1; i >= 0; --i) {
            at[i] = QLatin1Char(static_cast<char>('0' + number % kDecimalBase));
            number /= kDecimalBase;
        }
        return at + width;
    }
};

// A transfer's input record without its secrets, as the two members the
// activity answer shows, written once per input text.
struct RedactedInput {
    QString input;  // the text they were made from
    QString specKey;
    QByteArray settings;
    QByteArray spec;
    bool written = false;
};

// The size of the last answer written, to size the next one's buffer.
std::atomic<int> g_lastAnswerBytes{0};

QMutex g_inputsLock;
QHash<QString, RedactedInput> g_inputs;  // by transfer id

RedactedInput redactedInput(HttpHandler& handler, const QString& id, const QString& inputText, const QString& specKey) {
    {
        QMutexLocker hold(&g_inputsLock);
        auto it = g_inputs.constFind(id);
        // An input unchanged since is the same shared text: compared at once.
        if (it != g_inputs.constEnd() && (it->input.isSharedWith(inputText) || it->input == inputText) &&
            it->specKey == specKey)
            return *it;
    }
    RedactedInput made;
    made.input = inputText;
    made.specKey = specKey;
    const QVariantMap input = handler.redactSecrets(qvariant_json_parse(inputText).toMap());
    bool settingsOk = false, specOk = false;
    made.settings = qvariant_json_serialize(QVariant(input.value(kConnectSettings).toMap()), settingsOk);
    made.spec = qvariant_json_serialize(QVariant(input.value(specKey).toMap()), specOk);
    made.written = settingsOk && specOk;
    QMutexLocker hold(&g_inputsLock);
    g_inputs.insert(id, made);
    return made;
}

// Inputs of transfers the manager no longer holds go, once they outnumber
// the transfers held by a margin, so the cache follows the table.
void forgetInputsOfGoneTransfers(TransferManager& manager) {
    constexpr int kSlack = 64;
    const int held = manager.count();
    QMutexLocker hold(&g_inputsLock);
    if (g_inputs.size() <= held + kSlack) return;
    for (auto it = g_inputs.begin(); it != g_inputs.end();) {
        if (manager.contains(it.key()))
            ++it;
        else
            it = g_inputs.erase(it);
    }
}

void writeEntry(QVariantJsonWriter& out, const std::vector<EntryField>& fields, Transfers4HttpHandler& handler,
                Transfer& transfer, const RecordReader& r, const QString& state, const RedactedInput& input,
                LocalTimes& times) {
    const QString previous = r.text(SlotPreviousState);
    const bool failed = state == TaskState::Failed || (state == TaskState::Removed && previous == TaskState::Failed);
    out.beginObject();
    for (const EntryField& field : fields) {
        if (field.id == EntryField::ErrorCode || field.id == EntryField::ErrorDesc) {
            if (!failed) continue;
        }
        out.encodedKey(field.encodedKey);
        switch (field.id) {
        case EntryField::AddTime: out.text(times.format(r.unsignedInteger(SlotAddedTime))); break;
        case EntryField::BytesExpected: out.unsignedInteger(r.unsignedInteger(SlotBytesExpected)); break;
        case EntryField::BytesWritten: out.unsignedInteger(r.unsignedInteger(SlotBytesWritten)); break;
        case EntryField::CalculatedRate: out.integer(kbps(r.unsignedInteger(SlotBitRate))); break;
        case EntryField::ConnectSettings: out.written(input.settings); break;
        case EntryField::CurrentFile: out.text(r.text(SlotCurrentFile)); break;
        case EntryField::ElapsedUsec: out.unsignedInteger(r.unsignedInteger(SlotMicroSecondsElapsed)); break;
        case EntryField::EndTime: out.text(times.format(r.unsignedInteger(SlotEndTime))); break;
        case EntryField::ErrorCode: out.integer(r.integer(SlotErrorCode)); break;
        case EntryField::ErrorDesc: out.text(r.text(SlotErrorMessage)); break;
        case EntryField::LockMinRate: out.boolean(r.flag(SlotMinimumLocked)); break;
        case EntryField::LockRatePolicy: out.boolean(r.flag(SlotRatePolicyLocked)); break;
        case EntryField::LockTargetRate: out.boolean(r.flag(SlotTargetRateLocked)); break;
        case EntryField::MinRate: out.integer(kbps(r.unsignedInteger(SlotMinimumRate))); break;
        case EntryField::ModifyTime: out.text(times.format(r.unsignedInteger(SlotModifiedTime))); break;
        case EntryField::Percentage: out.number(static_cast<double>(r.real(SlotProgress))); break;
        case EntryField::PreviousStatus: out.text(handler.statusName(previous)); break;
        case EntryField::RatePolicy: out.text(r.text(SlotRatePolicy)); break;
        case EntryField::RemainingUsec: {
            // The worker's estimate is in whole seconds.
            const int remainingSeconds = transfer.estimatedSecondsRemaining();
            out.unsignedInteger(static_cast<quint64>(remainingSeconds > 0 ? remainingSeconds : 0) *
                                kMicrosecondsPerSecond);
            break;
        }
        case EntryField::StartTime: out.text(times.format(r.unsignedInteger(SlotStartTime))); break;
        case EntryField::Status: out.text(handler.statusName(state)); break;
        case EntryField::TargetRateCap: out.integer(kbps(r.unsignedInteger(SlotBandwidthCap))); break;
        case EntryField::TargetRate: out.integer(kbps(r.unsignedInteger(SlotTargetRate))); break;
        case EntryField::Title: out.text(transfer.displayName()); break;
        case EntryField::IterationToken: out.unsignedInteger(r.unsignedInteger(SlotIterationToken)); break;
        case EntryField::TransferSpec: out.written(input.spec); break;
        case EntryField::Uuid: out.text(r.text(SlotId)); break;
        }
    }
    out.endObject();
}

}  // namespace

QString Transfers4HttpHandler::statusName(const QString& state) {
    if (state == TaskState::New || state == TaskState::Initializing || state == TaskState::Authenticating ||
        state == TaskState::Measuring)
        return QStringLiteral("initiating");
    if (state == TaskState::Running || state == TaskState::Stopping) return QStringLiteral("running");
    if (state == TaskState::Retrying) return QStringLiteral("willretry");
    if (state == TaskState::Stopped) return QStringLiteral("cancelled");
    if (state == TaskState::Failed) return QStringLiteral("failed");
    if (state == TaskState::Queued) return QStringLiteral("queued");
    if (state == TaskState::Finished) return QStringLiteral("completed");
    return QString();
}

bool Transfers4HttpHandler::activity(QString requestString) {
    // Any web page may call this path: no answer or log line repeats the
    // body, which may hold a key or a password.
    QVariantMap body;
    const QString problem = parseObjectBody(requestString, &body);
    if (!problem.isEmpty()) {
        logError(QStringLiteral("Transfers4HttpHandler::activity() - An error occurred parsing json request "
                                "(%1 characters): %2")
                     .arg(requestString.size())
                     .arg(problem));
        sendJson(QVariantMap(), kStatusNotAcceptable,
                 QStringLiteral("An error occurred parsing json request: %1").arg(problem));
        return false;
    }
    const QVariantMap settings = body.value(kConnectSettings).toMap();
    if (settings.isEmpty()) {
        const QString text = QStringLiteral("\"tavela_connect_settings\" not found or is empty in json request.");
        logError(text);
        sendJson(QVariantMap(), kStatusNotFound, text);
        return false;
    }
    const QString appId = settings.value(QStringLiteral("app_id")).toString().trimmed();
    if (appId.isEmpty()) {
        const QString text = QStringLiteral("\"tavela_connect_settings.app_id\" not found in json request.");
        logError(QStringLiteral("Transfers4HttpHandler::activity() - ") + text);
        sendJson(QVariantMap(), kStatusNotFound, text);
        return false;
    }
    bool isNumber = false;
    quint64 token = body.value(QStringLiteral("iteration_token")).toULongLong(&isNumber);
    if (!isNumber) token = 0;

    const QSharedPointer<TransferManager> manager = getTransferManager();
    // Every transfer's record is read once, for the choice and the entry.
    const QList<STransfer> transfers = manager ? manager->itemList() : QList<STransfer>();
    int listed = 0;

    // Written member by member in the order the answer's maps keep their
    // keys, which gives the text a variant tree of the same entries would.
    const std::vector<EntryField>& fields = entryFields(m_transferSpecKey);
    LocalTimes times;
    RecordReader record;
    QByteArray json;
    // Grown in one step to about the last answer's size: a large buffer
    // grown by doubling costs a fresh mapping, and its page faults, per step.
    json.reserve(g_lastAnswerBytes.load());
    QVariantJsonWriter out(json);
    out.beginObject();
    out.key(QStringLiteral("iteration_token"));
    out.unsignedInteger(manager ? manager->nextIterationToken() : quint64(1));
    out.key(QStringLiteral("result_count"));
    const int countAt = json.size();
    out.integer(0);  // the count of entries written, put in its place below
    const int countEnd = json.size();
    out.key(QStringLiteral("transfers"));
    out.beginArray();
    int count = 0;
    for (const STransfer& transfer : transfers) {
        if (!transfer) continue;
        const std::shared_ptr<TransferProperties> p = transfer->properties();
        if (!p) continue;
        // The record stays unchanged while its entry is written: the
        // managers serialise calls on it.
        record.read(p->values());
        const QString state = record.text(SlotState);
        if (!TransferManager::listedInActivity(appId, token, record.text(SlotAppId), state,
                                               record.unsignedInteger(SlotIterationToken)))
            continue;
        ++listed;
        if (state == TaskState::New) continue;
        const RedactedInput input =
            redactedInput(*this, record.text(SlotId), record.text(SlotInput), m_transferSpecKey);
        if (!input.written) {
            sendJson(QVariantMap(), kStatusInternalError, QString());
            return false;
        }
        writeEntry(out, fields, *this, *transfer, record, state, input, times);
        ++count;
    }
    out.endArray();
    out.endObject();
    if (listed > 0) logInfo(QStringLiteral("V4 Activity found %1 transfers for app_id %2").arg(listed).arg(appId));
    json.replace(countAt, countEnd - countAt, QByteArray::number(count));
    g_lastAnswerBytes.store(json.size());
    if (manager) forgetInputsOfGoneTransfers(*manager);

    m_answerStatus = kStatusOk;
    m_answerMessage.clear();
    respond(json, kStatusOk);
    return true;
}

}  // namespace Core
