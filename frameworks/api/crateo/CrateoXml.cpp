// libxml2 behind the few helpers the client uses.
#include "CrateoXml.h"

#include <cstring>

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include "AppError.h"

namespace Tavela {
namespace Crateo {
namespace V2 {
namespace Xml {

namespace {

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string toText(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct WriterFree {
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};

}  // namespace

Document read(const std::string& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return Document();
    // Problems are reported by the result, not printed on standard error; and
    // nothing is ever fetched from the network while reading.
    const int options = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
    return Document(xmlReadMemory(text.data(), static_cast<int>(text.size()), "noname.xml", nullptr, options));
}

xmlNode* firstElement(xmlNode* node) { return node ? xmlFirstElementChild(node) : nullptr; }

xmlNode* nextElement(xmlNode* node) { return node ? xmlNextElementSibling(node) : nullptr; }

bool isElement(xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->name &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNode* child(xmlNode* node, const char* name) {
    for (xmlNode* c = firstElement(node); c; c = nextElement(c))
        if (isElement(c, name)) return c;
    return nullptr;
}

std::string text(xmlNode* node) {
    if (!node || !node->children) return std::string();
    xmlNode* first = node->children;
    if (first->type != XML_TEXT_NODE) return std::string();
    return toText(first->content);
}

std::string attribute(xmlNode* node, const char* name) {
    if (!node) return std::string();
    xmlChar* value = xmlGetProp(node, xml(name));
    std::string result = toText(value);
    xmlFree(value);
    return result;
}

std::string dump(xmlNode* node) {
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) throw Foundation::AppError(0, "failed to allocate xml buffer");
    if (node) xmlNodeDump(buffer.get(), node->doc, node, 0, 0);
    return toText(xmlBufferContent(buffer.get()));
}

std::string urlList(const std::string& ns, const std::vector<std::string>& urls) {
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) throw Foundation::AppError(0, "failed to allocate xml buffer");
    std::unique_ptr<xmlTextWriter, WriterFree> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer) throw Foundation::AppError(0, "failed to create xml writer");
    bool ok = xmlTextWriterStartDocument(writer.get(), "1.0", "UTF-8", nullptr) >= 0 &&
              xmlTextWriterStartElementNS(writer.get(), nullptr, xml("url-list"), xml(ns.c_str())) >= 0;
    for (const std::string& url : urls) {
        ok = ok && xmlTextWriterStartElement(writer.get(), xml("url")) >= 0 &&
             xmlTextWriterWriteAttribute(writer.get(), xml("href"), xml(url.c_str())) >= 0 &&
             xmlTextWriterEndElement(writer.get()) >= 0;
    }
    ok = ok && xmlTextWriterEndDocument(writer.get()) >= 0;
    if (!ok) throw Foundation::AppError(0, "failed to write the url list");
    // The writer flushes into the buffer when it is freed.
    writer.reset();
    return toText(xmlBufferContent(buffer.get()));
}

}  // namespace Xml
}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
