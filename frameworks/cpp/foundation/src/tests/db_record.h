// A record of the record store for tests: collection, id, data and version.
#pragma once

#include <memory>
#include <string>

#include "Db/DbRecord.h"

inline std::shared_ptr<Tavela::Foundation::DbRecord> Rec(const std::string& coll, const std::string& id,
                                                         const std::string& data, int rv = 0) {
    auto r = Tavela::Foundation::DbRecord::create();
    r->collection = coll;
    r->id = id;
    r->setData(data);
    r->recordVersion = rv;
    return r;
}
