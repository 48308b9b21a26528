// Property objects: every record the program keeps (accounts, transfers,
// inbox and sync tasks) is a map of text keys to values with change
// signals, defaults, a record version and a JSON form.
//   Qk::Core::Model               the record interface the table stores use;
//   Core::Properties              its implementation, base of every record class;
//   Qk::Core::PropertiesModel<T>  base of the live objects that own a record.
//
// Thread rule: no locks; the owner serialises calls, and signals are emitted
// on the calling thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace Qk {
namespace Core {

class Model {
public:
    virtual void clear() = 0;
    virtual void setValues(const QVariantMap& values) = 0;
    virtual QString id() const = 0;
    virtual QStringList& secureKeys() = 0;
    virtual QString validate() = 0;
    virtual QVariantMap& values() = 0;
    virtual ~Model() = default;
};

}  // namespace Core
}  // namespace Qk

namespace Core {

// Keys every record has.
extern const QString kKeyId;       // "id"
extern const QString kKeyVersion;  // "version"

class Properties : public QObject, public Qk::Core::Model {
    Q_OBJECT
public:
    explicit Properties(const QVariantMap& values, QObject* parent = nullptr);
    explicit Properties(QObject* parent = nullptr);

    // Merges a JSON object text; text that is not JSON throws
    // Core::JsonException code 1 and changes nothing; other JSON merges nothing.
    virtual void load(const QString& json);
    virtual QVariant value(const QString& key) const;
    virtual QStringList keys() const;
    virtual int remove(const QString& key);
    // Stores one value: invalid values and equal values are ignored; texts
    // are cut at their first NUL. Emits propertyChanged when stored.
    virtual void setValue(const QString& key, const QVariant& value);
    virtual QString toJson() const;
    virtual int currentVersion() const;

    int version() const;
    void setVersion(int version);
    void setId(const QString& id);
    void addSecureKey(const QString& key);

    void clear() override;
    // Merges a map (texts kept whole) and stamps the current version.
    void setValues(const QVariantMap& values) override;
    QString id() const override;
    QStringList& secureKeys() override;
    QString validate() override;
    QVariantMap& values() override;

signals:
    void propertyChanged(const QString& key, const QVariant& value);

protected:
    // The base merge of setValues, for subclasses that add steps.
    void mergeValues(const QVariantMap& values);

    QVariantMap m_values;
    QStringList m_secureKeys;

private:
    void applyCommonDefaults();
};

// The first five characters of an id, for log prefixes.
QString shortId(const QString& id);

}  // namespace Core

namespace Qk {
namespace Core {

template <typename T>
class PropertiesModel : public Model {
public:
    explicit PropertiesModel(std::shared_ptr<T> properties) : m_properties(std::move(properties)) {}

    void clear() override {
        if (m_properties) m_properties->clear();
    }
    void setValues(const QVariantMap& values) override {
        if (m_properties) m_properties->setValues(values);
    }
    QString id() const override { return m_properties ? m_properties->id() : QString(); }
    QStringList& secureKeys() override { return m_properties ? m_properties->secureKeys() : m_empty; }
    // Does not ask the record's own validate.
    QString validate() override {
        if (!m_properties) return QStringLiteral("Null properties");
        if (m_properties->id().isEmpty()) return QStringLiteral("id is empty");
        return QString();
    }
    QVariantMap& values() override { return m_properties ? m_properties->values() : m_emptyValues; }
    ~PropertiesModel() override = default;
    virtual void setId(const QString& id) {
        if (m_properties) m_properties->setId(id);
    }

    std::shared_ptr<T> properties() const { return m_properties; }

protected:
    std::shared_ptr<T> m_properties;

private:
    QStringList m_empty;
    QVariantMap m_emptyValues;
};

}  // namespace Core
}  // namespace Qk
