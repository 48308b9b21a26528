// Builders of the XML a package-exchange server sends (discovery documents
// and mailbox feeds), shared by the record and client tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CrateoConstants.h"

namespace crateotest {

// An XRDS document with one Service per (type, URI) pair, in order.
inline std::string xrds(const std::vector<std::pair<std::string, std::string>>& services) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xrds:XRDS xmlns:xrds=\"xri://$xrds\" xmlns=\"xri://$xrd*($v*2.0)\">\n"
        "  <XRD>\n";
    for (const auto& s : services)
        xml += "    <Service><Type>" + s.first + "</Type><URI>" + s.second + "</URI></Service>\n";
    xml += "  </XRD>\n</xrds:XRDS>\n";
    return xml;
}

// The package-access and token services at the given addresses.
inline std::string xrdsFor(const std::string& feedAddress, const std::string& tokenAddress) {
    return xrds({{Tavela::Crateo::V2::kPackageAccessServiceType, feedAddress},
                 {Tavela::Crateo::V2::kIssueTokenServiceType, tokenAddress}});
}

// An Atom feed around the given entries.
inline std::string feed(const std::string& title, const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<feed xmlns=\"" +
           Tavela::Crateo::V2::kAtomNamespace + "\" xmlns:pkg=\"" + Tavela::Crateo::V2::kPackageNamespace +
           "\">\n"
           "  <title>" +
           title +
           "</title>\n"
           "  <link rel=\"self\" href=\"https://crateo.test/inbox.atom\"/>\n"
           "  <link rel=\"next\" href=\"https://crateo.test/inbox.atom?page=2&amp;count=25\"/>\n" +
           entries + "</feed>\n";
}

// A package with everything the reader looks at: two recipients, metadata
// (one field without a name), an alternate link and two files.
inline std::string fullEntry() {
    return "  <entry>\n"
           "    <id>pkg-1</id>\n"
           "    <title>Quarterly &amp; annual</title>\n"
           "    <content type=\"text\">See the figures</content>\n"
           "    <pkg:sequence_id>18446744073709551615</pkg:sequence_id>\n"
           "    <pkg:property type=\"package\"/>\n"
           "    <author><name>Bob</name><email>bob@crateo.test</email></author>\n"
           "    <pkg:to><name>Alice</name><email>alice@crateo.test</email></pkg:to>\n"
           "    <pkg:to><name>Carol</name><email>carol@crateo.test</email></pkg:to>\n"
           "    <pkg:metadata><pkg:field name=\"project\">Apollo</pkg:field>"
           "<pkg:field>no name</pkg:field><pkg:field name=\"cost\">12</pkg:field></pkg:metadata>\n"
           "    <published>2026-01-02T03:04:05Z</published>\n"
           "    <updated>2026-01-03T03:04:05Z</updated>\n"
           "    <pkg:completed>2026-01-04T03:04:05Z</pkg:completed>\n"
           "    <link rel=\"alternate\" href=\"https://crateo.test/packages/1\"/>\n"
           "    <link rel=\"enclosure\" type=\"text/plain\" size=\"10\"\n"
           "          href=\"drex://xfer:pw@crateo.test:33001/pkgs/1/a.txt?token=T1&amp;enc=yes\"/>\n"
           "    <link rel=\"enclosure\" type=\"application/octet-stream\"\n"
           "          href=\"drex://xfer@crateo.test/pkgs/1/b.bin\"/>\n"
           "  </entry>\n";
}

// A package with an empty sequence number and nothing else but its id.
inline std::string bareEntry(const std::string& id) {
    return "  <entry><id>" + id + "</id><pkg:sequence_id></pkg:sequence_id></entry>\n";
}

}  // namespace crateotest
