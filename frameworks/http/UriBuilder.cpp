// The URI builder and the common query base.
#include "UriBuilder.h"

#include <algorithm>

#include "AppError.h"

namespace Tavela {
namespace Http {

UriBuilder::UriBuilder(const std::string& path) { addPathComponent(path); }

UriBuilder& UriBuilder::addPathComponent(const std::string& component) {
    if (component.empty()) throw Foundation::AppError(22, "Cannot add empty path component.");
    bool pathSlash = !m_path.empty() && m_path.back() == '/';
    bool componentSlash = component.front() == '/';
    if (m_path.empty()) {
        if (!componentSlash) m_path = "/";
        m_path += component;
    } else if (pathSlash && componentSlash) {
        m_path += component.substr(1);
    } else if (!pathSlash && !componentSlash) {
        m_path += "/" + component;
    } else {
        m_path += component;
    }
    return *this;
}

UriBuilder& UriBuilder::addQueryParameter(const std::string& key, const std::string& value) {
    if (key.empty() && value.empty()) throw Foundation::AppError(22, "Both parameter key and value are empty.");
    if (m_hasParameter) m_query += "&";
    m_query += key;
    if (!key.empty() && !value.empty()) m_query += "=";
    m_query += value;
    m_hasParameter = true;
    return *this;
}

UriBuilder& UriBuilder::addQueryParameterInt(const std::string& key, int64_t value) {
    return addQueryParameter(key, std::to_string(value));
}

UriBuilder& UriBuilder::addQueryParameterBool(const std::string& key, bool value) {
    return addQueryParameter(key, value ? "true" : "false");
}

std::string UriBuilder::build() const { return m_hasParameter ? m_path + "?" + m_query : m_path; }

IUriQuery::~IUriQuery() = default;

namespace {
std::string joinComma(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += items[i];
    }
    return out;
}
}  // namespace

void TavelaBaseQuery::addEmbed(const std::string& name) {
    if (std::find(embed.begin(), embed.end(), name) == embed.end()) embed.push_back(name);
}

void TavelaBaseQuery::addInclude(const std::string& name) {
    if (std::find(include.begin(), include.end(), name) == include.end()) include.push_back(name);
}

void TavelaBaseQuery::addSort(const std::string& field, bool ascending) {
    sort.push_back(ascending ? field : "-" + field);
}

void TavelaBaseQuery::appendTo(UriBuilder& builder) const {
    if (!itemId.empty()) builder.addPathComponent(itemId);
    if (!embed.empty()) builder.addQueryParameter("embed%5b%5d", joinComma(embed));
    if (!include.empty()) builder.addQueryParameter("include%5b%5d", joinComma(include));
    if (!sort.empty()) builder.addQueryParameter("sort", joinComma(sort));
    if (page != 0) builder.addQueryParameterInt("page", page);
    if (perPage != 0) builder.addQueryParameterInt("per_page", perPage);
}

}  // namespace Http
}  // namespace Tavela
