// Member writes, header lines, getters and the JSON form of the Files API
// version 1 records.
#include "V1Records.h"

#include <functional>
#include <limits>

#include "JsonCopy.h"
#include "StringUtils.h"

namespace Tavela {
namespace Files {

namespace {

// A new record of type R holding a deep copy of the value.
template <class R>
std::shared_ptr<R> recordOf(const rapidjson::Value& value) {
    auto record = std::make_shared<R>();
    record->assign(value);
    return record;
}

// A new record holding a deep copy of the document's member, or a null
// document when the member is absent (or null, or the document no object).
template <class R>
std::shared_ptr<R> memberRecord(const Foundation::Serializable& document, const std::string& name) {
    const rapidjson::Value& value = document.value();
    if (value.IsObject()) {
        auto it = value.FindMember(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
        if (it != value.MemberEnd() && !it->value.IsNull()) return recordOf<R>(it->value);
    }
    return recordOf<R>(rapidjson::Value());
}

// One record per element when the value is an array; empty otherwise.
template <class R>
std::vector<std::shared_ptr<R>> listOf(const rapidjson::Value& value) {
    std::vector<std::shared_ptr<R>> list;
    if (!value.IsArray()) return list;
    for (const auto& element : value.GetArray()) list.push_back(recordOf<R>(element));
    return list;
}

// Optional sign, then the leading digits; 0 without digits or on overflow.
int64_t leadingDecimal(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                    : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // A count beyond the number range is no count.
        if (magnitude > (limit - digit) / 10) return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

const char* const kStatus = "http_status";
const char* const kStatusMessage = "http_status_message";
const char* const kHeaders = "response_headers";
const char* const kBody = "body";

}  // namespace

void V1Document::setString(const std::string& name, const std::string& text) {
    put(name, [&](rapidjson::Document::AllocatorType& allocator) {
        return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    });
}

void V1Document::setInt64(const std::string& name, int64_t number) {
    put(name, [&](rapidjson::Document::AllocatorType&) { return rapidjson::Value(number); });
}

void V1Document::setValue(const std::string& name, const rapidjson::Value& value) {
    put(name, [&](rapidjson::Document::AllocatorType& allocator) { return Foundation::deepCopy(value, allocator); });
}

void V1Document::put(const std::string& name,
                     const std::function<rapidjson::Value(rapidjson::Document::AllocatorType&)>& make) {
    // The document's allocator is its own, so the change is made on a copy
    // that then replaces the document. Texts are always copied, never
    // referenced.
    rapidjson::Document copy;
    static_cast<rapidjson::Value&>(copy) = Foundation::deepCopy(Foundation::Serializable::value(), copy.GetAllocator());
    if (copy.IsNull()) copy.SetObject();
    if (!copy.IsObject()) return;
    auto& allocator = copy.GetAllocator();
    rapidjson::Value newValue = make(allocator);
    auto it = copy.FindMember(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    if (it != copy.MemberEnd())
        it->value = newValue;
    else
        copy.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       newValue, allocator);
    assign(copy);
}

int64_t ResponseHeaders::getTotalCount() const { return leadingDecimal(getString("x-total-count", "")); }

V1Response::V1Response() : m_body(std::make_shared<Foundation::Serializable>()) {}

std::shared_ptr<ResponseHeaders> V1Response::getResponseHeaders() const {
    return memberRecord<ResponseHeaders>(*this, kHeaders);
}

void V1Response::setResponseHeaders(const std::vector<std::string>& lines) {
    auto headers = std::make_shared<ResponseHeaders>();
    for (const auto& line : lines) {
        if (line.empty()) continue;
        std::vector<std::string> pieces;
        size_t start = 0;
        for (size_t colon = line.find(':'); colon != std::string::npos; colon = line.find(':', start)) {
            pieces.push_back(line.substr(start, colon - start));
            start = colon + 1;
        }
        pieces.push_back(line.substr(start));
        if (pieces.size() != 2) continue;
        headers->setString(Foundation::toLower(Foundation::trim(pieces[0])), Foundation::trim(pieces[1]));
    }
    setResponseHeaders(headers);
}

void V1Response::setResponseHeaders(const std::shared_ptr<ResponseHeaders>& headers) {
    if (headers) setValue(kHeaders, headers->value());
}

int64_t V1Response::getHttpStatus() const { return getInt64(kStatus, 0); }
void V1Response::setHttpStatus(int64_t status) { setInt64(kStatus, status); }
std::string V1Response::getHttpStatusMessage() const { return getString(kStatusMessage, ""); }
void V1Response::setHttpStatusMessage(const std::string& message) { setString(kStatusMessage, message); }
std::shared_ptr<Foundation::Serializable> V1Response::getBody() const { return m_body; }
void V1Response::setBody(const std::shared_ptr<Foundation::Serializable>& body) {
    // Getters read the body: there is always one, empty at worst.
    m_body = body ? body : std::make_shared<Foundation::Serializable>();
}

std::string V1Response::toString() const {
    V1Document whole;
    whole.assign(value());
    if (m_body) whole.setValue(kBody, m_body->value());
    return whole.toString();
}

std::vector<uint8_t> V1Response::toBytes() const {
    std::string text = toString();
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string V1WorkspacesEntry::getId() const { return getString("id", ""); }
std::string V1WorkspacesEntry::getName() const { return getString("name", ""); }
std::string V1WorkspacesEntry::getHomeNodeId() const { return getString("home_node_id", ""); }
bool V1WorkspacesEntry::isMember() const { return getBool("member", false); }
std::string V1WorkspacesEntry::getUserId() const { return getString("user_id", ""); }

std::string V1PackageEntity::getId() const { return getString("id", ""); }
std::string V1PackageEntity::getName() const { return getString("name", ""); }
std::string V1PackageEntity::getEmail() const { return getString("email", ""); }
std::string V1PackageEntity::getType() const { return getString("type", ""); }

std::vector<std::shared_ptr<V1PackageEntity>> V1PackageRecipients::getEntities() const {
    return listOf<V1PackageEntity>(value());
}

std::string V1PackageInfo::getId() const { return getString("id", ""); }
std::string V1PackageInfo::getName() const { return getString("name", ""); }
std::string V1PackageInfo::getNote() const { return getString("note", ""); }
std::string V1PackageInfo::getCompletedAt() const { return getString("completed_at", ""); }
std::string V1PackageInfo::getSentAt() const { return getString("sent_at", ""); }
bool V1PackageInfo::isComplete() const { return getBool("complete", false); }
bool V1PackageInfo::isArchived() const { return getBool("archived", false); }
bool V1PackageInfo::isDeleted() const { return getBool("deleted", false); }
bool V1PackageInfo::isExpired() const { return getBool("expired", false); }
bool V1PackageInfo::hasContent() const { return getBool("has_content", false); }
std::string V1PackageInfo::getNodeId() const { return getString("node_id", ""); }
std::string V1PackageInfo::getFileId() const { return getString("file_id", ""); }

std::shared_ptr<V1PackageRecipients> V1PackageInfo::getRecipients() const {
    return memberRecord<V1PackageRecipients>(*this, "recipients");
}

std::shared_ptr<V1PackageEntity> V1PackageInfo::getSender() const {
    return memberRecord<V1PackageEntity>(*this, "sender");
}

std::string V1SelfResponse::getId() const { return getBody()->getString("id", ""); }
std::string V1SelfResponse::getName() const { return getBody()->getString("name", ""); }

std::shared_ptr<V1WorkspacesEntry> V1SelfResponse::getDefaultWorkspace() const {
    return memberRecord<V1WorkspacesEntry>(*getBody(), "default_workspace");
}

std::vector<std::shared_ptr<V1WorkspacesEntry>> V1WorkspacesResponse::getWorkspaces() const {
    return listOf<V1WorkspacesEntry>(getBody()->value());
}

std::string V1NodesResponse::getAccessKey() const { return getBody()->getString("access_key", ""); }
std::string V1NodesResponse::getUrl() const { return getBody()->getString("url", ""); }
std::string V1TokenResponse::getAccessToken() const { return getBody()->getString("access_token", ""); }

std::vector<std::shared_ptr<V1PackageInfo>> V1PackagesResponse::getPackages() const {
    return listOf<V1PackageInfo>(getBody()->value());
}

}  // namespace Files
}  // namespace Tavela
