// Identifiers and values from servers and callers, made safe for a request
// URI: one identifier as exactly one path segment, and the common query
// parts with every value encoded on its own, so no value can add a
// parameter, a path component or change the addressed resource.
#pragma once

#include <string>

#include "UriBuilder.h"

namespace Tavela {
namespace Http {

// Percent-encoded, with "." and ".." encoded too: a dot segment would be
// removed on the way and send the request to the parent resource. "" stays
// "", which UriBuilder::addPathComponent refuses.
std::string encodePathSegment(const std::string& segment);

// The query's item id as one encoded path segment, then its embed, include
// and sort values each percent-encoded ("," between values stays a
// separator), then page and per_page: TavelaBaseQuery::appendTo on encoded
// values.
void appendEncodedCommon(const TavelaBaseQuery& query, UriBuilder& builder);

// The parameter with its value percent-encoded; nothing for an empty value.
void addEncodedParameter(UriBuilder& builder, const std::string& name, const std::string& value);

}  // namespace Http
}  // namespace Tavela
