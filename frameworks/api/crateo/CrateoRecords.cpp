// The feed records: their JSON schemas and their reading from Atom XML.
#include "CrateoRecords.h"

#include <limits>

#include "AppError.h"
#include "CrateoXml.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {

constexpr int kCrateoRecordsInvalidArgument = 22;

// An unsigned decimal number from the feed. The text is the server's, so
// anything but digits that fit 64 bits is a clear error naming it.
uint64_t readUnsigned(const std::string& text, const char* what) {
    bool ok = !text.empty();
    uint64_t value = 0;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    for (char c : text) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (c < '0' || c > '9' || value > (max - digit) / 10) {
            ok = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!ok)
        throw Foundation::AppError(kCrateoRecordsInvalidArgument,
                                   std::string("Invalid ") + what + " in package feed: '" + text + "'");
    return value;
}

}  // namespace

const FieldList& PackageRecipient::schema() {
    static const FieldList list{
        field<PackageRecipient>(&PackageRecipient::name, JsonAttrib("name", true)),
        field<PackageRecipient>(&PackageRecipient::email, JsonAttrib("email", true)),
    };
    return list;
}

const FieldList& CrateoFile::schema() {
    static const FieldList list{
        field<CrateoFile>(&CrateoFile::type, JsonAttrib("type", true)),
        field<CrateoFile>(&CrateoFile::size, JsonAttrib("size", true)),
        field<CrateoFile>(&CrateoFile::drexUrl, JsonAttrib("drex_url", true)),
    };
    return list;
}

const FieldList& CrateoPackage::schema() {
    static const FieldList list{
        field<CrateoPackage>(&CrateoPackage::id, JsonAttrib("id", true)),
        field<CrateoPackage>(&CrateoPackage::sequenceId, JsonAttrib("sequence_id", true)),
        field<CrateoPackage>(&CrateoPackage::title, JsonAttrib("title", true)),
        field<CrateoPackage>(&CrateoPackage::content, JsonAttrib("content", true)),
        field<CrateoPackage>(&CrateoPackage::completed, JsonAttrib("completed", true)),
        field<CrateoPackage>(&CrateoPackage::published, JsonAttrib("published", true)),
        field<CrateoPackage>(&CrateoPackage::updated, JsonAttrib("updated", true)),
        field<CrateoPackage>(&CrateoPackage::type, JsonAttrib("type", true)),
        field<CrateoPackage>(&CrateoPackage::authorName, JsonAttrib("author_name", true)),
        field<CrateoPackage>(&CrateoPackage::authorEmail, JsonAttrib("author_email", true)),
        field<CrateoPackage>(&CrateoPackage::recipients, JsonAttrib("recipients", true)),
        field<CrateoPackage>(&CrateoPackage::metadata, JsonAttrib("metadata", true)),
        field<CrateoPackage>(&CrateoPackage::links, JsonAttrib("links", true)),
        field<CrateoPackage>(&CrateoPackage::files, JsonAttrib("files", true)),
    };
    return list;
}

void CrateoPackage::parse(xmlNode* entry) {
    rawXml = Xml::dump(entry);
    for (xmlNode* e = Xml::firstElement(entry); e; e = Xml::nextElement(e)) {
        if (Xml::isElement(e, "id")) {
            id = Xml::text(e);
        } else if (Xml::isElement(e, "title")) {
            title = Xml::text(e);
        } else if (Xml::isElement(e, "content")) {
            content = Xml::text(e);
        } else if (Xml::isElement(e, "completed")) {
            completed = Xml::text(e);
        } else if (Xml::isElement(e, "published")) {
            published = Xml::text(e);
        } else if (Xml::isElement(e, "updated")) {
            updated = Xml::text(e);
        } else if (Xml::isElement(e, "sequence_id")) {
            const std::string value = Xml::text(e);
            if (!value.empty()) sequenceId = readUnsigned(value, "sequence_id");
        } else if (Xml::isElement(e, "property")) {
            type = Xml::attribute(e, "type");
        } else if (Xml::isElement(e, "author")) {
            authorName = Xml::text(Xml::child(e, "name"));
            authorEmail = Xml::text(Xml::child(e, "email"));
        } else if (Xml::isElement(e, "to")) {
            auto recipient = std::make_shared<PackageRecipient>();
            recipient->name = Xml::text(Xml::child(e, "name"));
            recipient->email = Xml::text(Xml::child(e, "email"));
            recipients.push_back(recipient);
        } else if (Xml::isElement(e, "metadata")) {
            for (xmlNode* m = Xml::firstElement(e); m; m = Xml::nextElement(m)) {
                const std::string name = Xml::attribute(m, "name");
                if (!name.empty()) metadata[name] = Xml::text(m);
            }
        } else if (Xml::isElement(e, "link")) {
            const std::string rel = Xml::attribute(e, "rel");
            const std::string href = Xml::attribute(e, "href");
            const std::string size = Xml::attribute(e, "size");
            if (rel.empty() || href.empty()) continue;
            links[rel] = href;
            if (rel != "enclosure") continue;
            auto file = std::make_shared<CrateoFile>();
            file->drexUrl = std::make_shared<DrexUrl>(href);
            file->type = Xml::attribute(e, "type");
            if (!size.empty()) file->size = readUnsigned(size, "size");
            files.push_back(file);
        }
    }
}

std::string CrateoPackage::link(const std::string& rel) const {
    auto found = links.find(rel);
    return found == links.end() ? std::string() : found->second;
}

void CrateoInbox::parse(const std::string& xml) {
    Xml::Document doc = Xml::read(xml);
    if (!doc) throw Foundation::AppError(0, "failed to parse inbox xml");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    for (xmlNode* e = Xml::firstElement(root); e; e = Xml::nextElement(e)) {
        if (Xml::isElement(e, "title")) {
            title = Xml::text(e);
        } else if (Xml::isElement(e, "link")) {
            const std::string rel = Xml::attribute(e, "rel");
            const std::string href = Xml::attribute(e, "href");
            if (!rel.empty() && !href.empty()) links[rel] = href;
        } else if (Xml::isElement(e, "entry")) {
            auto package = std::make_shared<CrateoPackage>();
            package->parse(e);
            packages.push_back(package);
        }
    }
}

std::string CrateoInbox::link(const std::string& rel) const {
    auto found = links.find(rel);
    return found == links.end() ? std::string() : found->second;
}

std::string CrateoInboxRequest::feedUrl(const std::string& packageAccessAddress) const {
    static const std::string inboxFeed = "inbox.atom";
    std::string url = packageAccessAddress;
    const bool endsWithInbox =
        url.size() >= inboxFeed.size() && url.compare(url.size() - inboxFeed.size(), inboxFeed.size(), inboxFeed) == 0;
    if (endsWithInbox && (mailbox == MailboxSent || mailbox == MailboxArchived)) {
        url.erase(url.size() - inboxFeed.size());
        url += mailbox == MailboxSent ? "sent.atom" : "archive.atom";
    }
    if (page > 0) url += "?page=" + std::to_string(page) + "&count=" + std::to_string(count);
    return url;
}

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
