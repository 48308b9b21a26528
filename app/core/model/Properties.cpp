// The base property object.
#include "Properties.h"

#include "CoreServices.h"
#include "Exceptions.h"
#include "QVariantJson.h"
#include "qk/Utils.h"

namespace Core {

// Holds a record as one map of keys to values and reports changes by signal. There are two ways
// in: setValue stores a single value and cuts text at a NUL, while load and setValues merge a
// whole map and stamp the version. Both skip invalid and equal values. A missing id or version is
// filled in at construction.
const QString kKeyId = QStringLiteral("id");
const QString kKeyVersion = QStringLiteral("version");

namespace {
constexpr int kBaseVersion = 1;
constexpr int kShortIdLength = 5;
}  // namespace

Properties::Properties(const QVariantMap& values, QObject* parent) : QObject(parent), m_values(values) {
    applyCommonDefaults();
}

Properties::Properties(QObject* parent) : QObject(parent) { applyCommonDefaults(); }

// A given id or version is kept: a record constructed with version 3 still has 3 here, until a
// merge stamps it.
void Properties::applyCommonDefaults() {
    if (!value(kKeyId).isValid()) setValue(kKeyId, Tav::Core::Utils::createUuidString());
    if (!value(kKeyVersion).isValid()) setValue(kKeyVersion, kBaseVersion);
}

void Properties::load(const QString& json) {
    bool ok = true;
    const QVariant parsed = qvariant_json_parse(json, ok);
    if (!ok) throw JsonException(1, QString());
    // Anything but a JSON object merges nothing (the version is still stamped).
    setValues(parsed.type() == QVariant::Map ? parsed.toMap() : QVariantMap());
}

QVariant Properties::value(const QString& key) const { return m_values.value(key); }

QStringList Properties::keys() const { return m_values.keys(); }

// Emits no signal; the result is 0 when the key was not there.
int Properties::remove(const QString& key) { return m_values.remove(key); }

void Properties::setValue(const QString& key, const QVariant& valueIn) {
    if (!valueIn.isValid()) return;
    auto it = m_values.constFind(key);
    if (it != m_values.constEnd() && it.value() == valueIn) return;
    QVariant stored = valueIn;
    if (valueIn.type() == QVariant::String) {
        stored = Tav::Core::Utils::truncateAtNul(valueIn.toString());
        // Compared again after the cut: with "ab" stored, a text of "ab", NUL, "c" differs at
        // first, is cut to "ab" and is then ignored.
        it = m_values.constFind(key);
        if (it != m_values.constEnd() && it.value() == stored) return;
    }
    m_values.insert(key, stored);
    emit propertyChanged(key, stored);
}

QString Properties::toJson() const {
    bool ok = true;
    const QByteArray json = qvariant_json_serialize(QVariant(m_values), ok);
    if (!ok) {
        logError(QStringLiteral("Json::serialize() failed"));
        return QString();
    }
    return QString::fromUtf8(json);
}

int Properties::currentVersion() const { return kBaseVersion; }

int Properties::version() const { return value(kKeyVersion).toInt(); }

void Properties::setVersion(int version) { setValue(kKeyVersion, version); }

void Properties::setId(const QString& id) { setValue(kKeyId, id); }

void Properties::addSecureKey(const QString& key) { m_secureKeys.append(key); }

// Takes the id and the version away too, without signals and without new defaults, so validate
// reports an empty id afterwards.
void Properties::clear() { m_values = QVariantMap(); }

void Properties::mergeValues(const QVariantMap& incoming) {
    for (auto it = incoming.constBegin(); it != incoming.constEnd(); ++it) {
        if (!it.value().isValid()) continue;
        auto current = m_values.constFind(it.key());
        if (current != m_values.constEnd() && current.value() == it.value()) continue;
        m_values.insert(it.key(), it.value());
        emit propertyChanged(it.key(), it.value());
    }
    // Stamped last, so a version in the incoming map cannot win. currentVersion is virtual, so a
    // subclass stamps its own number; the stamp emits no signal.
    m_values.insert(kKeyVersion, currentVersion());
}

void Properties::setValues(const QVariantMap& values) { mergeValues(values); }

QString Properties::id() const { return value(kKeyId).toString(); }

QStringList& Properties::secureKeys() { return m_secureKeys; }

QString Properties::validate() {
    if (id().isEmpty()) return QStringLiteral("%1 is empty").arg(kKeyId);
    return QString();
}

// Writes through this reference skip the checks and the signal of setValue.
QVariantMap& Properties::values() { return m_values; }

QString shortId(const QString& id) { return id.left(kShortIdLength); }

}  // namespace Core

#include "moc_Properties.cpp"
