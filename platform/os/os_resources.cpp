// Look-up in the compiled-in resource tables.
#include "os_resources.h"

#include <map>
#include <mutex>

#include "com_text.h"

namespace tvos {

namespace {

std::mutex g_overridesMutex;
std::map<uint32_t, std::string> g_overrides;

}  // namespace

bool findResource(const ResourceTable& table, const std::string& type, uint32_t id, const unsigned char** data,
                  size_t* size) {
    for (size_t i = 0; i < table.count; ++i) {
        const ResourceEntry& e = table.entries[i];
        if (e.id != id || type != e.type) continue;
        if (data) *data = e.data;
        if (size) *size = e.size;
        return true;
    }
    return false;
}

std::string loadString(const ResourceTable& table, uint32_t id) {
    {
        std::lock_guard<std::mutex> guard(g_overridesMutex);
        auto it = g_overrides.find(id);
        if (it != g_overrides.end()) return it->second;
    }
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!findResource(table, kResourceString, id, &data, &size)) return std::string();
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::u16string loadStringW(const ResourceTable& table, uint32_t id) {
    return tvcom::utf8ToUtf16(loadString(table, id));
}

void overrideStringResource(uint32_t id, const std::string& text) {
    std::lock_guard<std::mutex> guard(g_overridesMutex);
    if (text.empty())
        g_overrides.erase(id);
    else
        g_overrides[id] = text;
}

}  // namespace tvos
