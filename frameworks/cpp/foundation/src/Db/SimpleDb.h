// The JSON record store interface: one table per collection, one row per
// record holding its JSON text, a schema version and a record version.
// Updates are optimistic: a write succeeds only while the stored record
// version is not newer than the writer's. Failures are AppError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Db/DbRecord.h"
#include "TypeName.h"

namespace Tavela {
namespace Foundation {

class SimpleDb {
public:
    // Stores a new record; an id already stored is an error.
    virtual void create(std::shared_ptr<DbRecord> record) = 0;
    virtual bool exists(const std::string& collection, const std::string& id) = 0;
    // Fills the record from the stored row; leaves it untouched when there is none.
    virtual void get(const std::string& collection, const std::string& id, std::shared_ptr<DbRecord> record) = 0;
    virtual std::vector<std::shared_ptr<DbRecord>> list(const std::string& collection) = 0;
    // Stores a changed record under the version rule; inserts a missing one.
    virtual void update(std::shared_ptr<DbRecord> record) = 0;
    virtual void del(std::shared_ptr<DbRecord> record) = 0;
    virtual void deleteAll(const std::string& collection) = 0;
    // The level recorded by the migrations; 0 when none or unreadable.
    virtual int getMigrationLevel() = 0;
    virtual ~SimpleDb() = default;
};

}  // namespace Foundation
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Foundation::SimpleDb)
