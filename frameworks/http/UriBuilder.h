// Relative request URIs: the builder of path components and query
// parameters, the query interface the API clients implement, and the common
// base of their queries (item id, embed, include, sort, paging).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tavela {
namespace Http {

class UriBuilder {
public:
    UriBuilder() = default;
    explicit UriBuilder(const std::string& path);

    // AppError 22 "Cannot add empty path component." for an empty text.
    UriBuilder& addPathComponent(const std::string& component);
    // Key and value go in as given (callers pass encoded texts). AppError 22
    // "Both parameter key and value are empty." when both are empty.
    UriBuilder& addQueryParameter(const std::string& key, const std::string& value);
    UriBuilder& addQueryParameterInt(const std::string& key, int64_t value);
    UriBuilder& addQueryParameterBool(const std::string& key, bool value);

    // The path, then "?" and the query when a parameter was added.
    std::string build() const;

private:
    std::string m_path;
    std::string m_query;
    bool m_hasParameter = false;
};

class IUriQuery {
public:
    virtual ~IUriQuery();
    // The relative path and query of a request, e.g. "/files/12?page=2".
    virtual std::string toUriString() const = 0;
};

class TavelaBaseQuery : public IUriQuery {
public:
    void addEmbed(const std::string& name);
    void addInclude(const std::string& name);
    void addSort(const std::string& field, bool ascending);
    // Adds the item id as a path component, then embed, include, sort, page
    // and per_page as parameters when set.
    void appendTo(UriBuilder& builder) const;

    std::string itemId;
    std::vector<std::string> embed;
    std::vector<std::string> include;
    std::vector<std::string> sort;
    int32_t page = 0;
    int32_t perPage = 0;
};

}  // namespace Http
}  // namespace Tavela
