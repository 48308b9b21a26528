// Small records that travel as JSON between the program's parts and the
// servers.
//   Core::ISerializeable        the record interface;
//   Core::SerializeableAdapter  answers every operation a record does not
//                               implement with Core::InternalException 3;
//   Core::SerializeableBase     a record that is one map of keys to values;
//   tavelamirra::RemoteSelection  one selected remote folder of a sync task;
//   Core::FileRepresentation    one remote file or folder of a Node listing.
//
// Thread rule: plain values without locks; a copy handed to another thread
// is independent (maps are shared until written).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace Core {

class ISerializeable {
public:
    virtual void fromJson(const QString& json) = 0;
    virtual void fromJson(const QByteArray& json) = 0;
    virtual void fromVariantMap(const QVariantMap& map) = 0;
    virtual QString toJsonString() const = 0;
    virtual QByteArray toJson() const = 0;
    virtual QVariantMap toVariantMap() const = 0;
    virtual ~ISerializeable() = default;
    virtual void clear() = 0;
};

class SerializeableAdapter : public ISerializeable {
public:
    void fromJson(const QString& json) override;
    void fromJson(const QByteArray& json) override;
    void fromVariantMap(const QVariantMap& map) override;
    QString toJsonString() const override;
    QByteArray toJson() const override;
    QVariantMap toVariantMap() const override;
    void clear() override;
};

// Parses JSON text: the result taken as a map (an empty map for anything but
// an object); *ok false when the text is not JSON.
QVariantMap parseJsonMap(const QString& json, bool* ok);
// The map as UTF-8 JSON; Core::JsonException 2 when it cannot be written.
QByteArray writeJsonMap(const QVariantMap& map);

class SerializeableBase : public ISerializeable {
public:
    SerializeableBase() = default;
    explicit SerializeableBase(const QVariantMap& data) : m_data(data) {}
    SerializeableBase(const SerializeableBase&) = default;
    SerializeableBase& operator=(const SerializeableBase&) = default;

    // Text that is not JSON throws Core::JsonException 1 and changes nothing.
    void fromJson(const QString& json) override;
    void fromJson(const QByteArray& json) override;
    void fromVariantMap(const QVariantMap& map) override;
    QString toJsonString() const override;
    // Core::JsonException 2 when the map cannot be written.
    QByteArray toJson() const override;
    QVariantMap toVariantMap() const override;
    ~SerializeableBase() override = default;
    void clear() override;

    virtual void insert(const QString& key, const QVariant& value);
    virtual int remove(const QString& key);
    virtual QVariant value(const QString& key) const;
    virtual QVariantMap data() const;
    virtual void setData(const QVariantMap& data);

protected:
    QVariantMap m_data;
};

}  // namespace Core

namespace tavelamirra {

class RemoteSelection : public Core::SerializeableBase {
public:
    // The four flags true, written into the map as well.
    RemoteSelection();
    RemoteSelection(const RemoteSelection&) = default;
    RemoteSelection& operator=(const RemoteSelection&) = default;

    // The member gains a trailing "/"; the map keeps the text as given.
    void setRemotedir(const QString& dir);
    QString remotedir() const { return m_remotedir; }
    // An empty list changes nothing.
    void setInclude(const QStringList& include);
    QStringList include() const { return m_include; }
    void setReadable(bool on);
    void setSyncable(bool on);
    void setWriteable(bool on);
    void setDeletable(bool on);
    bool readable() const { return m_readable; }
    bool syncable() const { return m_syncable; }
    bool writeable() const { return m_writeable; }
    bool deletable() const { return m_deletable; }

    // Core::JsonException 1 when "remotedir" is missing or not a text; a
    // missing or wrong flag keeps its default and logs.
    void setData(const QVariantMap& data) override;
    void clear() override;

    bool isUnder(const QString& path) const;
    bool isSelected(const QString& path) const;

    // The deletable flag is not compared.
    bool operator==(const RemoteSelection& other) const;
    bool operator!=(const RemoteSelection& other) const { return !(*this == other); }

private:
    void resetMembers();

    QString m_remotedir;
    QStringList m_include;
    bool m_readable = true;
    bool m_syncable = true;
    bool m_writeable = true;
    bool m_deletable = true;
};

// The hash of the remote folder (the member form).
uint qHash(const RemoteSelection& selection, uint seed = 0);

}  // namespace tavelamirra

namespace Core {

class FileRepresentation : public SerializeableAdapter {
public:
    enum Type { Invalid = 0, Container = 1, Directory = 2, File = 3, SymbolicLink = 4 };

    FileRepresentation();
    // Deep copy of the target; the six flags come through the virtual
    // getters of the source.
    FileRepresentation(const FileRepresentation& other);
    FileRepresentation& operator=(const FileRepresentation& other);
    ~FileRepresentation() override;

    using SerializeableAdapter::fromJson;

    // Text that is not JSON throws Core::JsonException 1.
    void fromJson(const QString& json) override;
    // Never throws: unexpected values are logged and skipped.
    void fromVariantMap(const QVariantMap& map) override;
    void clear() override;

    virtual bool isContainer() const;
    virtual bool isDirectory(bool followLinks) const;
    virtual QString toString() const;
    virtual bool isDeletable() const;
    virtual bool isEditable() const;
    virtual bool isRenamable() const;
    virtual bool canMakeDirectory() const;
    virtual bool isReadable() const;
    virtual const FileRepresentation* target() const;
    // False for names beginning with ".".
    virtual bool isViewable() const;

    // An empty text stores "/".
    void setPath(const QString& path);
    void setDeletable(bool on) { m_deletable = on; }
    void setEditable(bool on) { m_editable = on; }
    void setName(const QString& name) { m_name = name; }
    void setType(Type type) { m_type = type; }
    void setViewable(bool on) { m_viewable = on; }

    QString path() const { return m_path; }
    QString application() const { return m_application; }
    QString name() const { return m_name; }
    Type type() const { return m_type; }
    quint64 size() const { return m_size; }
    QDateTime modificationTime() const { return m_modTime; }

private:
    void copyFrom(const FileRepresentation& other);

    QString m_path;
    QString m_application;
    QString m_name;
    Type m_type = Invalid;
    quint64 m_size = 0;
    QDateTime m_modTime;
    std::unique_ptr<FileRepresentation> m_target;
    bool m_deletable = true;
    bool m_editable = true;
    bool m_viewable = true;
    bool m_renamable = true;
    bool m_canMkdir = true;
    bool m_readable = true;
};

}  // namespace Core
