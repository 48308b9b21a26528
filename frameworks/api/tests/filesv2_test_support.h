// What the Files V2 tests share: the code and message of the AppError a
// call raises, and the compact text of a JSON document so cases compare
// whole documents free of indentation.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AppError.h"

namespace filesv2test {

// The code and message of the AppError the call raises; code -1 when none.
inline std::pair<int, std::string> raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const Tavela::Foundation::AppError& e) {
        return {e.code(), e.what()};
    }
    return {-1, ""};
}

// The JSON text without blanks between tokens; an empty text stays empty.
inline std::string compact(const std::string& text) {
    if (text.empty()) return text;
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return buffer.GetString();
}

}  // namespace filesv2test
