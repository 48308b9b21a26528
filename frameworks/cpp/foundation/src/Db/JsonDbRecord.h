// A record of the JSON record store that carries a typed payload: the
// payload is written as the record's data text (with "__type__", so a
// registered subclass comes back as itself) and read back from it.
#pragma once

#include <memory>
#include <string>

#include "Attribute.h"
#include "Db/DbRecord.h"

namespace Tavela {
namespace Foundation {

template <class T>
class JsonDbRecord : public DbRecord {
public:
    // Empty texts, versions 0, no payload.
    JsonDbRecord() = default;

    // A typed view of a stored record: its collection, id and versions, and
    // the payload read from its data text.
    explicit JsonDbRecord(const std::shared_ptr<DbRecord>& stored) {
        if (!stored) return;
        collection = stored->collection;
        id = stored->id;
        schemaVersion = stored->schemaVersion;
        recordVersion = stored->recordVersion;
        setData(stored->getData());
    }

    // An empty text, malformed text or a top level that is not an object
    // leaves no payload.
    void setData(const std::string& data) override { m_payload = fromJsonString<T>(data); }

    // The payload's JSON text with its type name; the empty text without one.
    std::string getData() const override { return m_payload ? toJsonString<T>(m_payload, true) : std::string(); }

    const std::shared_ptr<T>& payload() const { return m_payload; }
    void setPayload(std::shared_ptr<T> payload) { m_payload = std::move(payload); }

private:
    std::shared_ptr<T> m_payload;
};

}  // namespace Foundation
}  // namespace Tavela
