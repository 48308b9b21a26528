// The records of the package-exchange server's mailbox feeds: a mailbox
// (CrateoInbox) of packages (CrateoPackage), each with its recipients and
// files (each file a drex URL); the feed request (mailbox, page, count) and
// the answer wrapper of the client's operations.
//
// Packages, files and recipients have JSON forms of their own (the remote
// file system stores packages inside its package items); they are written
// and read without "__type__", every key optional. A plain value each; one
// owner at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "Attribute.h"
#include "DrexUrl.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

struct PackageRecipient {
    TAVELA_JSON_RECORD(PackageRecipient)
    std::string name;
    std::string email;
};

struct CrateoFile {
    TAVELA_JSON_RECORD(CrateoFile)
    std::string type;
    uint64_t size = 0;
    std::shared_ptr<DrexUrl> drexUrl;
};

struct CrateoPackage {
    TAVELA_JSON_RECORD(CrateoPackage)

    // Reads one feed "entry" element (see the client's header for the
    // elements read). AppError 22 naming the text for a "sequence_id" or a
    // file "size" that is not an unsigned decimal number; the drex URL
    // parser's errors pass through.
    void parse(xmlNode* entry);
    // The address of that relation, or the empty text.
    std::string link(const std::string& rel) const;

    std::string id;
    uint64_t sequenceId = 0;
    std::string title;
    std::string content;
    std::string completed;
    std::string published;
    std::string updated;
    std::string type;
    std::string authorName;
    std::string authorEmail;
    std::vector<std::shared_ptr<PackageRecipient>> recipients;
    std::map<std::string, std::string> metadata;
    std::map<std::string, std::string> links;
    std::vector<std::shared_ptr<CrateoFile>> files;
    std::string rawXml;  // the entry as received; not part of the JSON form
};

struct CrateoInbox {
    // Reads an Atom feed: its "title", its "link" elements and one package
    // per "entry". AppError 0 "failed to parse inbox xml" for text that is
    // not XML.
    void parse(const std::string& xml);
    std::string link(const std::string& rel) const;

    std::string title;
    std::map<std::string, std::string> links;
    std::vector<std::shared_ptr<CrateoPackage>> packages;
};

enum Mailbox : int32_t { MailboxInbox = 1, MailboxSent = 2, MailboxArchived = 3 };

struct CrateoInboxRequest {
    // The feed of this mailbox and page: an address ending "inbox.atom" ends
    // "sent.atom" for the sent mailbox and "archive.atom" for the archived
    // one; a page above 0 appends "?page=P&count=C".
    std::string feedUrl(const std::string& packageAccessAddress) const;

    int32_t mailbox = MailboxInbox;
    int32_t page = 0;
    int32_t count = 0;
};

// The answer of one client operation: the HTTP status (0 when no answer
// came), the HTTP client's error text, the data when the exchange
// succeeded, and the answer's text as the server sent it (a failing
// server's explanation, for the caller's error).
template <class T>
struct CrateoResponse {
    int32_t status = 0;
    std::string message;
    std::shared_ptr<T> data;
    std::string body;

    bool succeeded() const { return status >= 200 && status <= 299; }
};

using ServiceMap = std::map<std::string, std::string>;

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
