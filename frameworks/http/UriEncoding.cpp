// Encoding of identifiers and query values for request URIs.
#include "UriEncoding.h"

#include "HttpUrl.h"

namespace Tavela {
namespace Http {

namespace {

// A copy of the caller's common parts with every value encoded.
class EncodedCommon : public TavelaBaseQuery {
public:
    explicit EncodedCommon(const TavelaBaseQuery& source) {
        itemId = encodePathSegment(source.itemId);
        for (const auto& v : source.embed) embed.push_back(percentEncode(v));
        for (const auto& v : source.include) include.push_back(percentEncode(v));
        for (const auto& v : source.sort) sort.push_back(percentEncode(v));
        page = source.page;
        perPage = source.perPage;
    }
    std::string toUriString() const override { return std::string(); }
};

}  // namespace

std::string encodePathSegment(const std::string& segment) {
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return percentEncode(segment);
}

void appendEncodedCommon(const TavelaBaseQuery& query, UriBuilder& builder) { EncodedCommon(query).appendTo(builder); }

void addEncodedParameter(UriBuilder& builder, const std::string& name, const std::string& value) {
    if (!value.empty()) builder.addQueryParameter(name, percentEncode(value));
}

}  // namespace Http
}  // namespace Tavela
