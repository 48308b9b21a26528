// The record of a transfer another program reports (see ExternalTransferInfo.h).
#include "ExternalTransferInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace Core {

// Neither read() nor toJson() checks the status against these texts: a status outside this set is
// stored and written back as it stands.
const char* const ExternalTransferInfo::kStatusStart = "STATUS_START";
const char* const ExternalTransferInfo::kStatusRunning = "STATUS_RUNNING";
const char* const ExternalTransferInfo::kStatusFinished = "STATUS_FINISHED";
const char* const ExternalTransferInfo::kStatusStopped = "STATUS_STOPPED";
const char* const ExternalTransferInfo::kStatusError = "STATUS_ERROR";

namespace {

// A missing key yields an undefined value, which fails the type test and leaves the field alone.
// An empty string is still a string, so "" does overwrite an earlier text.
void readText(const QJsonObject& object, const char* key, QString* field) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isString()) *field = v.toString();
}

// Other programs write their flags as JSON bools or as texts.
void readBool(const QJsonObject& object, const char* key, bool* field) {
    // "TRUE" gives true, while "1" and "yes" give false. A JSON number 1 is neither a bool nor a
    // string, so it leaves the field as it was.
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isBool())
        *field = v.toBool();
    else if (v.isString())
        *field = v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Any JSON number is taken, negative ones included; no range is enforced here.
void readDouble(const QJsonObject& object, const char* key, double* field) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isDouble()) *field = v.toDouble();
}

// A count: a whole number from 0 up; the largest counts a double holds
// exactly are far beyond any transfer's.
void readCount(const QJsonObject& object, const char* key, quint64* field) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isDouble()) return;
    const double d = v.toDouble();
    // The negated test also refuses NaN. The upper bound is 2^64, the first double past quint64's
    // range, because casting such a value would be undefined. So 2.5 and -1 are dropped and 3.0
    // becomes 3.
    if (!(d >= 0) || std::floor(d) != d || d >= 18446744073709551616.0) return;
    *field = static_cast<quint64>(d);
}

void readInt(const QJsonObject& object, const char* key, int* field) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isDouble()) return;
    const double d = v.toDouble();
    // Unlike readCount, negative whole numbers pass. Both int limits are exact as doubles, so the
    // comparison is precise at the edges.
    if (std::floor(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return;
    *field = static_cast<int>(d);
}

// One "key":value pair of the written text; QJsonObject would sort the keys.
void append(QString* out, const char* key, const QJsonValue& value) {
    // The array lets QJsonDocument serialise and escape a single value: the text a"b becomes
    // ["a\"b"], and without its brackets "a\"b".
    const QByteArray item = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The text starts as "{", so a size of 1 means that no pair was written yet and no comma is
    // due.
    if (out->size() > 1) *out += QLatin1Char(',');
    *out += QLatin1Char('"') + QLatin1String(key) + QStringLiteral("\":");
    // The array's brackets go; its one element stays.
    *out += QString::fromUtf8(item.mid(1, item.size() - 2));
}

}  // namespace

// Because toJson() omits false, zero and empty values, reading its text over a filled record
// cannot reset a member: an isUpload of true survives a text without "is_upload".
void ExternalTransferInfo::read(const QJsonObject& object) {
    readText(object, "id", &id);
    readText(object, "title", &title);
    readText(object, "path", &path);
    readBool(object, "is_upload", &isUpload);
    readText(object, "status", &status);
    readDouble(object, "progress", &progress);
    readCount(object, "elapsed_u_secs", &elapsedUSecs);
    readCount(object, "bit_rate", &bitRate);
    readCount(object, "bytes_written", &bytesWritten);
    readCount(object, "bytes_expected", &bytesExpected);
    readInt(object, "error_code", &errorCode);
    readText(object, "error_message", &errorMessage);
}

// Starts from the default values, so keys that toJson() left out come back as empty, false or
// zero.
ExternalTransferInfo ExternalTransferInfo::fromJson(const QJsonObject& object) {
    ExternalTransferInfo info;
    info.read(object);
    return info;
}

QString ExternalTransferInfo::toJson() const {
    QString out = QStringLiteral("{");
    auto text = [&out](const char* key, const QString& v) {
        if (!v.isEmpty()) append(&out, key, v);
    };
    auto count = [&out](const char* key, quint64 v) {
        // QJsonValue has no unsigned 64-bit kind, so counts travel as doubles, exact up to 2^53
        // (9007199254740992).
        if (v != 0) append(&out, key, static_cast<double>(v));
    };
    text("id", id);
    text("title", title);
    text("path", path);
    if (isUpload) append(&out, "is_upload", true);
    text("status", status);
    if (progress != 0) append(&out, "progress", progress);
    count("elapsed_u_secs", elapsedUSecs);
    count("bit_rate", bitRate);
    count("bytes_written", bytesWritten);
    count("bytes_expected", bytesExpected);
    if (errorCode != 0) append(&out, "error_code", errorCode);
    text("error_message", errorMessage);
    return out + QLatin1Char('}');
}

}  // namespace Core
