// The Files API version 1 records: thin typed views over one JSON document
// each, read through getters that fall back to a default when a member is
// missing or of another kind. A response adds the HTTP status, the
// transport's error text, the answer's headers and a separately held body.
// Nothing here raises an error: a bad or empty answer reads as defaults.
//
// Thread rule: records hold no lock; a response is filled on one thread
// before it is handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Serializable.h"

namespace Tavela {
namespace Files {

// A document with member writes: a null document first becomes an empty
// object; a member that exists is overwritten in place and keeps its
// position, a new one is appended. Member order is the order of first
// writing. A document that is an array or a scalar is left unchanged.
class V1Document : public Foundation::Serializable {
public:
    using Foundation::Serializable::setValue;

    void setString(const std::string& name, const std::string& text);
    void setInt64(const std::string& name, int64_t number);
    // The member becomes a deep copy of the value.
    void setValue(const std::string& name, const rapidjson::Value& value);

private:
    void put(const std::string& name, const std::function<rapidjson::Value(rapidjson::Document::AllocatorType&)>& make);
};

// A lower-cased header name to its text.
class ResponseHeaders : public V1Document {
public:
    // "x-total-count" as a decimal number (optional sign, then digits; the
    // digits up to the first other character); 0 when absent, not a number
    // or out of range.
    virtual int64_t getTotalCount() const;
};

// The base of every answer: "http_status", "http_status_message" and
// "response_headers" in the document, the answer's JSON in the body.
class V1Response : public V1Document {
public:
    V1Response();

    // A deep copy of "response_headers"; a null document when absent.
    virtual std::shared_ptr<ResponseHeaders> getResponseHeaders() const;
    // Raw header lines: empty lines, lines without exactly one colon (the
    // status line, values holding a colon) are dropped; names are trimmed
    // and lower-cased, values trimmed; a later value replaces an earlier one.
    virtual void setResponseHeaders(const std::vector<std::string>& lines);
    // A null pointer changes nothing.
    virtual void setResponseHeaders(const std::shared_ptr<ResponseHeaders>& headers);
    virtual int64_t getHttpStatus() const;
    virtual void setHttpStatus(int64_t status);
    virtual std::string getHttpStatusMessage() const;
    virtual void setHttpStatusMessage(const std::string& message);
    // The body itself, shared.
    virtual std::shared_ptr<Foundation::Serializable> getBody() const;
    virtual void setBody(const std::shared_ptr<Foundation::Serializable>& body);

    // The document with a member "body" holding a copy of the body; the
    // response itself is not changed.
    std::string toString() const override;
    std::vector<uint8_t> toBytes() const override;

private:
    std::shared_ptr<Foundation::Serializable> m_body;
};

// --- entities ---

class V1WorkspacesEntry : public V1Document {
public:
    std::string getId() const;
    std::string getName() const;
    std::string getHomeNodeId() const;
    bool isMember() const;
    std::string getUserId() const;
};

class V1PackageEntity : public V1Document {
public:
    std::string getId() const;
    std::string getName() const;
    std::string getEmail() const;
    std::string getType() const;
};

// The recipient list: the document is the array itself.
class V1PackageRecipients : public V1Document {
public:
    std::vector<std::shared_ptr<V1PackageEntity>> getEntities() const;
};

class V1PackageInfo : public V1Document {
public:
    std::string getId() const;
    std::string getName() const;
    std::string getNote() const;
    std::string getCompletedAt() const;
    std::string getSentAt() const;
    bool isComplete() const;
    bool isArchived() const;
    bool isDeleted() const;
    bool isExpired() const;
    bool hasContent() const;
    std::string getNodeId() const;
    std::string getFileId() const;
    std::shared_ptr<V1PackageRecipients> getRecipients() const;
    std::shared_ptr<V1PackageEntity> getSender() const;
};

class V1FileInfo : public V1Document {};
class V1ContactInfo : public V1Document {};

// --- responses ---

class V1SelfResponse : public V1Response {
public:
    std::string getId() const;
    std::string getName() const;
    std::shared_ptr<V1WorkspacesEntry> getDefaultWorkspace() const;
};

class V1WorkspacesResponse : public V1Response {
public:
    std::vector<std::shared_ptr<V1WorkspacesEntry>> getWorkspaces() const;
};

class V1NodesResponse : public V1Response {
public:
    std::string getAccessKey() const;
    std::string getUrl() const;
};

class V1TokenResponse : public V1Response {
public:
    std::string getAccessToken() const;
};

class V1PackagesResponse : public V1Response {
public:
    std::vector<std::shared_ptr<V1PackageInfo>> getPackages() const;
};

class V1PackageInfoResponse : public V1Response {};
class V1FileInfoResponse : public V1Response {};
class V1ContactsResponse : public V1Response {};
class V1BrowseResponse : public V1Response {};
class V1FilesResponse : public V1Response {};
class V1FilePermissionsResponse : public V1Response {};
class V1UserResponse : public V1Response {};
class V1DropboxesResponse : public V1Response {};

}  // namespace Files
}  // namespace Tavela
