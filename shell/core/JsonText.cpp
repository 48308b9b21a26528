// The map forms of the JSON text and the UTF-8 check of text read (see
// JsonText.h).
#include "JsonText.h"

#include <cerrno>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "AppError.h"
#include "com_text.h"

namespace Tavela {
namespace Foundation {

namespace {

// Turns string-keyed maps into indented JSON objects, screens text for valid UTF-8 and picks the
// user's message out of an error answer. Both toJsonString forms run through mapText and differ
// only in how a value is written. isValidUtf8 is the gate for the rest: programMessage asks it
// before parsing, and requireSendableName throws when a path fails it. Nothing is kept between
// calls.
constexpr unsigned kIndent = 4;

// writeValue must write exactly one JSON value per call, because the writer expects a value after
// each key. Key order comes from std::map's own ordering.
template <class V, class WriteValue>
std::string mapText(const std::map<std::string, V>& map, WriteValue writeValue) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', kIndent);
    writer.StartObject();
    for (const auto& [key, value] : map) {
        // The length is passed along, so a key holding a NUL byte is written whole.
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        writeValue(writer, value);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string toJsonString(const std::map<std::string, std::string>& map) {
    return mapText(map, [](auto& writer, const std::string& value) {
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    });
}

std::string toJsonString(const std::map<std::string, bool>& map) {
    return mapText(map, [](auto& writer, bool value) { writer.Bool(value); });
}

}  // namespace Foundation
}  // namespace Tavela

namespace Didez {

void requireSendableName(const std::string& path) {
    if (!isValidUtf8(path))
        throw Tavela::Foundation::AppError(
            EILSEQ, "This file's name is not UTF-8 text and cannot be sent: " + tvcom::shownText(path));
}

// Each level's type is tested before it is read, since rapidjson asserts on access to a value of
// another type. An answer {"error":{"user_message":""}} gives the fallback, as an empty message
// does not count.
std::string programMessage(const std::string& body, const std::string& fallback) {
    if (body.empty() || !isValidUtf8(body)) return fallback;
    rapidjson::Document doc;
    doc.Parse(body.c_str(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) return fallback;
    auto error = doc.FindMember("error");
    if (error == doc.MemberEnd() || !error->value.IsObject()) return fallback;
    auto message = error->value.FindMember("user_message");
    if (message == error->value.MemberEnd() || !message->value.IsString() || message->value.GetStringLength() == 0)
        return fallback;
    return std::string(message->value.GetString(), message->value.GetStringLength());
}

// Decodes one sequence per round. For E2 82 AC the lead gives extra 2 and cp 0x02; the next bytes
// make it 0x82 and then 0x20AC, which passes the range check. Empty text is valid.
bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint32_t cp;
        // C0 and C1 are left out because they could only encode values below 0x80; this is why the
        // check after the loop needs no two-byte case.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        // end - p counts the lead byte too, so a three-byte form with two bytes left (2 <= 2) is
        // refused before p[2] is read.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong three- and four-byte forms, surrogates, past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace Didez
