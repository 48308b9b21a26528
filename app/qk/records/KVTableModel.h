// Table record models: the records of one key-value table in memory, keyed
// by record id, written back on request.
//   Qk::Database::KVTableModel<T>        plain records;
//   Qk::Database::SecureKVTableModel<T>  records with secret fields, which
//       never reach the table: they go to the password store through the
//       key-chain adapter under "<prefix>_<table>_<id>_<field>" (no prefix
//       for the usual application name). A secret longer than the store
//       takes is kept in the row as "<field>_protected", sealed with the
//       user's data protection, never as clear text. Secrets found in a row
//       written by an earlier version move to the key chain when the table
//       is loaded, and the row is saved without them at once.
//
// T offers a constructor (QVariantMap, QObject* parent), id(), secureKeys(),
// values() (a reference to its property map) and setValues(map).
//
// Thread rule: no locks; a model is used from its owner's thread(s) as the
// owner serialises them. The store and the key chain guard themselves.
#pragma once

#include <QList>
#include <QMap>
#include <QMapIterator>
#include <QMutableMapIterator>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

#include "qk/Error.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"
#include "qk/Logger.h"
#include "records/SecureFields.h"

namespace Qk {
namespace Database {

template <typename T>
class KVTableModel {
public:
    using Item = std::shared_ptr<T>;
    using Items = QMap<QString, Item>;

    KVTableModel(std::shared_ptr<KVDatabase> db, const QString& table) : m_db(std::move(db)), m_table(table) {}
    virtual ~KVTableModel() = default;

    // The record at that position of keys(); empty outside 0..count()-1.
    virtual Item at(int index) {
        if (index < 0 || index >= m_items.size()) return Item();
        return (m_items.constBegin() + index).value();
    }
    // Empties the records in memory (queued removals stay queued).
    virtual void clear() {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1").arg(m_table));
        m_items.clear();
    }
    virtual bool contains(const QString& id) { return m_items.contains(id); }
    virtual QList<QString> keys() { return m_items.keys(); }
    virtual int indexOf(const Item& record, int from = 0) { return record ? indexOf(record->id(), from) : -1; }
    virtual int indexOf(const QString& id, int from = 0) { return m_items.keys().indexOf(id, from); }
    // Memory only; the record is stored under its id.
    virtual typename Items::iterator insert(const Item& record) {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1, id: %2").arg(m_table, record->id()));
        return m_items.insert(record->id(), record);
    }
    virtual bool isEmpty() { return m_items.isEmpty(); }
    // Over a copy of the records.
    virtual QMapIterator<QString, Item> iterator() { return QMapIterator<QString, Item>(m_items); }
    // Replaces the records by the table's rows; on a store failure nothing changes.
    virtual Core::Error load() {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1").arg(m_table));
        QList<KVRow> rows;
        Core::Error e = m_db->list(m_table, rows);
        if (e != 0) return e;
        if (!m_items.isEmpty()) clear();
        for (const KVRow& row : rows) {
            if (row.first.isEmpty()) {
                recordLog(Core::LevelWarning, QStringLiteral("Empty id"));
                continue;
            }
            const QVariant& value = row.second;
            if (value.isNull() || !value.isValid()) {
                recordLog(Core::LevelWarning, QStringLiteral("Null or invalid value"));
                continue;
            }
            if (!value.canConvert<QVariantMap>() || value.type() != QVariant::Map) {
                recordLog(Core::LevelWarning, QStringLiteral("Unexpected type: %1").arg(value.typeName()));
                continue;
            }
            m_items.insert(row.first, std::make_shared<T>(value.toMap(), nullptr));
        }
        return e;
    }
    // Over the records themselves.
    virtual QMutableMapIterator<QString, Item> mutableIterator() { return QMutableMapIterator<QString, Item>(m_items); }
    // Removes from memory; the row goes at the next saveAll.
    virtual int remove(const QString& id) {
        recordLog(Core::LevelTrace, QStringLiteral("table: %1, id: %2").arg(m_table, id));
        if (m_items.contains(id)) m_pendingRemovals.append(id);
        return m_items.remove(id);
    }
    // Writes one record; the records in memory are not touched.
    virtual Core::Error save(const Item& record) {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1, id: %2").arg(m_table, record->id()));
        return m_db->put(m_table, record->id(), QVariant(record->values()));
    }
    // Deletes the queued rows, then writes every record in one write of the
    // store: all of them or, on a failure, none.
    virtual Core::Error saveAll() {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1").arg(m_table));
        Core::Error e = flushRemovals();
        if (e != 0) return e;
        QList<KVRow> rows;
        rows.reserve(m_items.size());
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
            rows.append(KVRow(it.key(), QVariant(it.value()->values())));
        return m_db->putAll(m_table, rows);
    }
    virtual int count() { return m_items.size(); }
    virtual Item item(const QString& id) { return m_items.value(id); }
    virtual QList<Item> itemList() { return m_items.values(); }

    std::shared_ptr<KVDatabase> db() const { return m_db; }
    QString table() const { return m_table; }

protected:
    // Deletes the rows of removed ids that were not inserted again; an id
    // whose deletion fails stays queued. The last deletion's result.
    Core::Error flushRemovals() {
        Core::Error e;
        QStringList done;
        for (const QString& id : QStringList(m_pendingRemovals)) {
            if (m_items.contains(id)) {
                done.append(id);
                continue;
            }
            e = m_db->remove(m_table, id);
            if (e == 0) done.append(id);
        }
        for (const QString& id : done) m_pendingRemovals.removeAll(id);
        return e;
    }

    std::shared_ptr<KVDatabase> m_db;
    QList<QString> m_pendingRemovals;
    Items m_items;
    QString m_table;
};

template <typename T>
class SecureKVTableModel : public KVTableModel<T> {
public:
    using Item = typename KVTableModel<T>::Item;

    // applicationName: the program's name; the usual one gives ids without prefix.
    SecureKVTableModel(std::shared_ptr<KVDatabase> db, const QString& table, const QString& applicationName)
        : KVTableModel<T>(std::move(db), table),
          m_keychainPrefix(applicationName == kDefaultApplicationName ? QString() : applicationName) {}

    ~SecureKVTableModel() override { releaseSecretRemovals(true); }

    QString keychainId(const QString& recordId, const QString& field) const {
        return Database::keychainId(m_keychainPrefix, this->m_table, recordId, field);
    }

    // While held, the key-chain entries of removed records stay in the store
    // and go together in one write of it when the last hold is released:
    // one write for a run of replacements rather than one per record. Only
    // what was removed from memory is kept back, so a program stopped in
    // between leaves entries behind, never loses one a record still needs.
    void holdSecretRemovals() { ++m_removalHolds; }
    // all: ends every hold (for an owner going away).
    void releaseSecretRemovals(bool all = false) {
        if (m_removalHolds == 0) return;
        m_removalHolds = all ? 0 : m_removalHolds - 1;
        if (m_removalHolds > 0 || m_heldRemovals.isEmpty()) return;
        const Core::Error removed = Core::Keychain::instance()->removePasswords(m_heldRemovals);
        if (removed != 0)
            recordLog(Core::LevelError, QStringLiteral("Could not remove the secrets of %1 removed records of table %2")
                                            .arg(m_heldRemovals.size())
                                            .arg(this->m_table));
        m_heldRemovals.clear();
    }

    Core::Error load() override {
        Core::Error e = KVTableModel<T>::load();
        if (e != 0) return e;
        Core::Keychain* keychain = Core::Keychain::instance();
        QList<Item> legacy;
        for (const Item& record : this->itemList()) {
            QVariantMap values = record->values();
            bool inRow = false;
            for (const QString& name : record->secureKeys()) {
                const QString id = keychainId(record->id(), name);
                const QString sealedKey = protectedKey(name);
                // A clear secret in the row, from an earlier version.
                const bool clearInRow = !values.value(name).toString().isEmpty();
                inRow = inRow || clearInRow;
                if (values.contains(sealedKey)) {
                    const QString sealed = values.take(sealedKey).toString();
                    record->values().remove(sealedKey);
                    QString text;
                    if (openSecret(sealed, text) == 0) {
                        values.insert(name, text);
                    } else {
                        // Treated by the owner like an expired credential.
                        recordLog(Core::LevelWarning,
                                  QStringLiteral("Sealed secret %1 no longer opens; the field is left empty").arg(id));
                        values.remove(name);
                        record->values().remove(name);
                    }
                } else if (keychain->hasPassword(id)) {
                    QString text;
                    Core::Error read = keychain->readPassword(id, text);
                    if (read != 0)
                        recordLog(Core::LevelWarning, QStringLiteral("Error loading key-chain entry %1 entry: %2, %3")
                                                          .arg(id)
                                                          .arg(read.code())
                                                          .arg(read.message()));
                    else
                        values.insert(name, text);
                } else if (clearInRow) {
                    recordLog(Core::LevelInfo, QStringLiteral("migration entry into key-chain: %1").arg(id));
                }
            }
            record->setValues(values);
            if (inRow) legacy.append(record);
        }
        // A secret still in a row moves out of it now, not at some later save:
        // save stores it in the key chain and writes the row without it.
        int moved = 0;
        for (const Item& record : legacy) {
            Core::Error saved = save(record);
            if (saved == 0)
                ++moved;
            else
                recordLog(Core::LevelError, QStringLiteral("Failed to move the secrets of %1 out of table %2")
                                                .arg(record->id(), this->m_table));
        }
        // The rows no longer hold the secrets, but the file's free space may
        // (earlier writes of those rows): the file is rebuilt without it.
        if (moved > 0) {
            const Core::Error compacted = this->m_db->compact();
            if (compacted != 0)
                recordLog(Core::LevelWarning,
                          QStringLiteral("Could not compact the data file after moving secrets out of table %1: %2")
                              .arg(this->m_table, compacted.message()));
        }
        return e;
    }

    int remove(const QString& id) override {
        Item record = this->item(id);
        if (!record) {
            recordLog(Core::LevelError, QStringLiteral("SecureKVTableModel<T>::remove found null entry."));
            return 0;
        }
        removeSecrets(record);
        return KVTableModel<T>::remove(id);
    }

    Core::Error save(const Item& record) override {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1, id: %2").arg(this->m_table, record->id()));
        QVariantMap values = record->values();
        Core::Error e = storeSecrets(record->id(), record->secureKeys(), values);
        if (e != 0) return e;
        return this->m_db->put(this->m_table, record->id(), QVariant(values));
    }

    // The new secrets of all records go to the key chain in one write, then
    // the rows in one write of the table. A record whose secrets failed is
    // not written (its row never holds a clear secret); the first failure
    // is returned.
    Core::Error saveAll() override {
        recordLog(Core::LevelDebug, QStringLiteral("table: %1").arg(this->m_table));
        Core::Error e = this->flushRemovals();
        if (e != 0) return e;
        QList<QPair<QString, QString>> writes;
        QList<KVRow> rows;
        rows.reserve(this->m_items.size());
        for (auto it = this->m_items.constBegin(); it != this->m_items.constEnd(); ++it) {
            QVariantMap values = it.value()->values();
            const Core::Error step = storeSecrets(it.key(), it.value()->secureKeys(), values, &writes);
            if (step != 0) {
                if (e == 0) e = step;
                continue;
            }
            rows.append(KVRow(it.key(), QVariant(values)));
        }
        // Secrets the store already holds are not written again: one read
        // of the store for all of them.
        Core::Keychain* keychain = Core::Keychain::instance();
        QSet<QString> unchanged;
        for (const auto& same : keychain->held(writes)) unchanged.insert(same.first);
        QList<QPair<QString, QString>> changed;
        for (const auto& write : writes)
            if (!unchanged.contains(write.first)) changed.append(write);
        const Core::Error written = keychain->writePasswords(changed);
        if (written != 0) {
            recordLog(Core::LevelError, QStringLiteral("Secure password save fail for table ") + this->m_table);
            return written;
        }
        const Core::Error put = this->m_db->putAll(this->m_table, rows);
        return e != 0 ? e : put;
    }

protected:
    // Queues the removal of the record's key-chain entries (or keeps it
    // back while removals are held).
    void removeSecrets(const Item& record) {
        for (const QString& name : record->secureKeys()) {
            const QString id = keychainId(record->id(), name);
            if (m_removalHolds > 0)
                m_heldRemovals.append(id);
            else
                Core::Keychain::instance()->removePasswordInBackground(id);
        }
    }

    // Moves every secret field out of values: into the key chain, or sealed
    // into "<field>_protected" when too long for it. An empty secret removes
    // both forms. values never holds a clear secret afterwards, whatever
    // happened; the first failure is logged and returned. With `batch`, the
    // key-chain writes are added to it for the caller to make in one go.
    Core::Error storeSecrets(const QString& recordId, const QStringList& secureKeys, QVariantMap& values,
                             QList<QPair<QString, QString>>* batch = nullptr) {
        Core::Error e;
        Core::Keychain* keychain = Core::Keychain::instance();
        for (const QString& name : secureKeys) {
            const QString text = values.value(name).toString();
            values.remove(name);
            values.remove(protectedKey(name));
            const QString id = keychainId(recordId, name);
            // A record stored again under the id of one removed earlier
            // keeps what it writes now.
            m_heldRemovals.removeAll(id);
            Core::Error step;
            if (text.isEmpty()) {
                if (keychain->hasPassword(id)) keychain->removePasswordInBackground(id);
                continue;
            }
            if (fitsKeychain(text)) {
                // Writing is the costly part (the store syncs its file);
                // an unchanged secret is left as it is.
                // An id the store refuses fails this record alone, as a
                // single write would, and stays out of the batch; the batch
                // leaves unchanged secrets out itself.
                if (batch && id.toUtf8().size() <= Core::Keychain::kMaxIdBytes)
                    batch->append(qMakePair(id, text));
                else if (!keychain->holdsPassword(id, text))
                    step = keychain->writePassword(id, text);
            } else {
                QString sealed;
                step = sealSecret(text, sealed);
                if (step == 0) {
                    values.insert(protectedKey(name), sealed);
                    // The sealed form replaces an entry a shorter value left.
                    if (keychain->hasPassword(id)) keychain->removePasswordInBackground(id);
                }
            }
            if (step != 0) {
                recordLog(Core::LevelError, QStringLiteral("Secure password save fail for ") + name);
                if (e == 0) e = step;
            }
        }
        return e;
    }

    QString m_keychainPrefix;
    int m_removalHolds = 0;
    QStringList m_heldRemovals;  // key-chain ids kept back while held
};

}  // namespace Database
}  // namespace Qk
