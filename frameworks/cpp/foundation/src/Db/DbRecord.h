// The record of the JSON record store: a collection (table) name, an id, the
// record's JSON text and two versions. The store reads and writes the text
// of a subclass only through getData/setData, so typed subclasses
// (JsonDbRecord.h) turn their object into text and back there; a plain
// record's text it reads and fills in place.
#pragma once

#include <memory>
#include <string>

namespace Tavela {
namespace Foundation {

class SimpleDbSqlite;

class DbRecord {
public:
    DbRecord() = default;
    virtual ~DbRecord() = default;

    // A new empty record: empty texts, both versions 0.
    static std::shared_ptr<DbRecord> create() { return std::make_shared<DbRecord>(); }

    virtual void setData(const std::string& data) { m_data = data; }
    virtual std::string getData() const { return m_data; }

    std::string collection;
    std::string id;
    int schemaVersion = 0;  // the version of the record's JSON layout
    int recordVersion = 0;  // the change counter the store's update checks

private:
    // The store moves the text into the plain records it makes for a
    // listing, and binds a plain record's text without copying it; a
    // subclass's text always goes through getData/setData.
    friend class SimpleDbSqlite;

    std::string m_data;
};

}  // namespace Foundation
}  // namespace Tavela
