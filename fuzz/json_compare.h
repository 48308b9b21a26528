// Equality of two RapidJSON values for the fuzz targets, where a double may
// have moved by its last bits: RapidJSON reads long mantissas to nearly full
// precision only (without its full-precision flag), while its writer prints
// the shortest text that reads back exactly.
#pragma once

#include <cmath>

#include <rapidjson/document.h>

#include "fuzz_support.h"

namespace tvfuzz {

inline bool sameJson(const rapidjson::Value& a, const rapidjson::Value& b, int depth = 0) {
    FUZZ_CHECK(depth < 1100);
    if (a.IsDouble() || b.IsDouble()) {
        if (!a.IsNumber() || !b.IsNumber()) return false;
        const double x = a.GetDouble(), y = b.GetDouble();
        return x == y || std::fabs(x - y) <= 1e-14 * std::fmax(std::fabs(x), std::fabs(y));
    }
    if (a.GetType() != b.GetType()) return false;
    if (a.IsObject()) {
        if (a.MemberCount() != b.MemberCount()) return false;
        for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j)
            if (!(i->name == j->name) || !sameJson(i->value, j->value, depth + 1)) return false;
        return true;
    }
    if (a.IsArray()) {
        if (a.Size() != b.Size()) return false;
        for (rapidjson::SizeType i = 0; i < a.Size(); i++)
            if (!sameJson(a[i], b[i], depth + 1)) return false;
        return true;
    }
    return a == b;
}

// Whether a value holds a double that is not finite. RapidJSON 1.1.0 reads
// some numbers just past the largest double as infinity instead of refusing
// them, and no JSON text can hold that value again; such documents have no
// round trip to check.
inline bool holdsNonFinite(const rapidjson::Value& v, int depth = 0) {
    if (depth > 1100) return false;
    if (v.IsDouble()) return !std::isfinite(v.GetDouble());
    if (v.IsObject()) {
        for (auto i = v.MemberBegin(); i != v.MemberEnd(); ++i)
            if (holdsNonFinite(i->value, depth + 1)) return true;
    } else if (v.IsArray()) {
        for (rapidjson::SizeType i = 0; i < v.Size(); i++)
            if (holdsNonFinite(v[i], depth + 1)) return true;
    }
    return false;
}

// The same for two texts; both must parse.
inline bool sameJsonText(const std::string& a, const std::string& b) {
    if (a == b) return true;
    rapidjson::Document x, y;
    x.Parse(a.c_str(), a.size());
    y.Parse(b.c_str(), b.size());
    return !x.HasParseError() && !y.HasParseError() && sameJson(x, y);
}

}  // namespace tvfuzz
