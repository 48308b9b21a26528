// The process-wide table of run-time type names recorded by the naming macros.
#include "TypeName.h"

#include <map>
#include <mutex>

namespace Tavela {
namespace Foundation {
namespace detail {

namespace {

struct NameTable {
    std::mutex lock;
    std::map<std::type_index, const char*> names;
};

// Filled during static initialisation from many translation units, so it is
// created on first use; it is never destroyed, as names may be looked up
// while other static objects are being torn down.
NameTable& table() {
    static NameTable* t = new NameTable;
    return *t;
}

}  // namespace

bool addRuntimeTypeName(const std::type_info& type, const char* name) {
    NameTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.names[std::type_index(type)] = name;
    return true;
}

const char* findRuntimeTypeName(const std::type_info& type) {
    NameTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.names.find(std::type_index(type));
    return it == t.names.end() ? nullptr : it->second;
}

}  // namespace detail
}  // namespace Foundation
}  // namespace Tavela
