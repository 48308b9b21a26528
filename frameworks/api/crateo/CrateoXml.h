// The small set of libxml2 operations the package-exchange client needs:
// reading a document from memory, walking elements by their local names,
// element texts and attributes, dumping an element, and writing the
// token request's url-list with proper escaping.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace Tavela {
namespace Crateo {
namespace V2 {
namespace Xml {

struct DocumentFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// The text read as a document named "noname.xml" (no entity substitution,
// no DTD loading, no network, nothing printed); empty when unreadable.
Document read(const std::string& text);

// The first element child, and the next element sibling; null at the end.
xmlNode* firstElement(xmlNode* node);
xmlNode* nextElement(xmlNode* node);

// True for an element whose name (without namespace prefix) is exactly name.
bool isElement(xmlNode* node, const char* name);
// The first element child of that name, or null.
xmlNode* child(xmlNode* node, const char* name);

// The content of the element's first child when that child is text; else "".
std::string text(xmlNode* node);
// The attribute's value; "" when absent.
std::string attribute(xmlNode* node, const char* name);

// The element as XML text, without indentation. AppError 0
// "failed to allocate xml buffer" when no buffer can be made.
std::string dump(xmlNode* node);

// <?xml version="1.0" encoding="UTF-8"?> and a root "url-list" in the
// namespace with one empty "url" element per text, its "href" attribute
// escaped by the writer. AppError 0 when the writer fails.
std::string urlList(const std::string& ns, const std::vector<std::string>& urls);

}  // namespace Xml
}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
