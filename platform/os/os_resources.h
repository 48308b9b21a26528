/* Resource tables: strings, pictures and registrar scripts compiled into a
 * library from files (tv_resource_library in cmake/TavelaResources.cmake
 * makes a table and the function that answers it), and their look-up.
 *
 * A table belongs to the library it is linked into, as a module's resources
 * do; look-ups name the table. Strings are UTF-8.
 *
 * Tests can put a text in place of a string entry (overrideStringResource).
 *
 * Thread rule: tables are constant and the overrides are locked; any thread
 * may look up. */
#ifndef TV_OS_RESOURCES_H
#define TV_OS_RESOURCES_H

#include <string>

#include "com_base.h"

namespace tvos {

struct ResourceEntry {
    const char* type;
    uint32_t id;
    const unsigned char* data;
    size_t size;
};

struct ResourceTable {
    const ResourceEntry* entries;
    size_t count;
};

// The resource types the tables hold.
constexpr char kResourceString[] = "STRING";
constexpr char kResourcePng[] = "PNG";
constexpr char kResourceRegistry[] = "REGISTRY";

// The bytes of the entry of that type and number: false when there is none.
TVCOM_EXPORT bool findResource(const ResourceTable& table, const std::string& type, uint32_t id,
                               const unsigned char** data, size_t* size);
// The string of that number, "" when there is none.
TVCOM_EXPORT std::string loadString(const ResourceTable& table, uint32_t id);
TVCOM_EXPORT std::u16string loadStringW(const ResourceTable& table, uint32_t id);
// Makes every table's string of that number read as text, present or not;
// an empty text removes the override. For tests of texts a table lacks.
TVCOM_EXPORT void overrideStringResource(uint32_t id, const std::string& text);

}  // namespace tvos

#endif
