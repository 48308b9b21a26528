// GUID text: the braced form only, upper case out.
#include "com_guid.h"

#include <cstdio>

namespace tvcom {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Positions of the dashes inside the braces (offsets in the whole text).
constexpr size_t kDashes[] = {9, 14, 19, 24};

bool isDash(size_t i) {
    for (size_t d : kDashes)
        if (i == d) return true;
    return false;
}

}  // namespace

bool parseGuid(const std::string& text, GUID* out) {
    // Outside text (registry values, command lines): every character is checked
    // before anything is written.
    if (!out || text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 1; i + 1 < text.size();) {
        if (isDash(i)) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isDash(i + 1)) return false;
        bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    if (n != sizeof bytes) return false;
    GUID g;
    g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    *out = g;
    return true;
}

std::string formatGuid(const GUID& g) {
    char buf[kGuidTextLength + 1];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

}  // namespace tvcom
