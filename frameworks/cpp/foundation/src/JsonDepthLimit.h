// Parsing JSON text into a RapidJSON document with a limit on nesting: the
// reader, the writer, copies and comparisons all recurse once per level, so
// a text from outside nested far deeper than any real record would
// otherwise exhaust the stack. Internal to the foundation.
#pragma once

#include <cstddef>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "tvplatform/tv_json.h"

namespace Tavela {
namespace Foundation {

// Hands the reader's events on to the document, refusing containers nested
// deeper than the runtime's JSON limit.
class DepthLimitedHandler {
public:
    using Ch = rapidjson::Document::Ch;
    explicit DepthLimitedHandler(rapidjson::Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.RawNumber(s, n, copy); }
    bool String(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.String(s, n, copy); }
    bool Key(const Ch* s, rapidjson::SizeType n, bool copy) { return m_document.Key(s, n, copy); }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { return leave() && m_document.EndObject(members); }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return leave() && m_document.EndArray(elements); }

private:
    bool enter() { return ++m_depth <= TV_JSON_MAX_DEPTH; }
    bool leave() { return --m_depth >= 0; }

    rapidjson::Document& m_document;
    int m_depth = 0;
};

// Parses `size` bytes of text the way rapidjson::Document::Parse(text, size)
// does, within the nesting limit. The document takes the parsed value only
// when the whole text parsed, and is otherwise left as it was; false then.
inline bool parseDepthLimited(rapidjson::Document& document, const char* text, size_t size) {
    auto generate = [text, size](rapidjson::Document& target) {
        rapidjson::MemoryStream bytes(text, size);
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
        DepthLimitedHandler handler(target);
        rapidjson::Reader reader;
        return !reader.Parse(stream, handler).IsError();
    };
    bool parsed = false;
    auto record = [&](rapidjson::Document& target) { return parsed = generate(target); };
    document.Populate(record);
    return parsed;
}

// Parses the NUL-terminated text in place: the document's strings point into
// the buffer (which must outlive the document), so nothing is copied. Text
// after a NUL is not read, as with the length-bounded parse. False for a
// text that does not parse.
inline bool parseDepthLimitedInPlace(rapidjson::Document& document, char* text) {
    auto generate = [text](rapidjson::Document& target) {
        rapidjson::InsituStringStream stream(text);
        DepthLimitedHandler handler(target);
        rapidjson::Reader reader;
        return !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
    };
    bool parsed = false;
    auto record = [&](rapidjson::Document& target) { return parsed = generate(target); };
    document.Populate(record);
    return parsed;
}

}  // namespace Foundation
}  // namespace Tavela
