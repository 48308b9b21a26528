// What the Node record tests share: reading JSON text into a record through
// the serialisation registry and writing a record back as compact JSON, so
// cases compare whole documents.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "SerializationRegistry.h"

namespace nodejson {

template <class T>
std::shared_ptr<T> read(const std::string& text) {
    rapidjson::Document in;
    in.Parse(text.c_str());
    EXPECT_FALSE(in.HasParseError()) << text;
    return Tavela::Foundation::SerializationRegistry::readPolymorphic<T>(in);
}

template <class T>
std::string compact(const std::shared_ptr<T>& record) {
    rapidjson::Document doc;
    doc.SetObject();
    Tavela::Foundation::SerializationRegistry::writeObject<T>(record, doc, doc.GetAllocator(), false);
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    doc.Accept(w);
    return sb.GetString();
}

// Reads text as T and writes it back ("<empty>" for an empty pointer); the
// record read is handed out through `out` when given.
template <class T>
std::string roundTrip(const std::string& text, std::shared_ptr<T>* out = nullptr) {
    std::shared_ptr<T> record = read<T>(text);
    if (out) *out = record;
    return record ? compact(record) : "<empty>";
}

struct Case {
    std::string in;
    std::string out;
};

}  // namespace nodejson
