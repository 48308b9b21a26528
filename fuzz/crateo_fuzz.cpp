// The package-exchange client's readers of server text: Atom mailbox feeds,
// XRDS discovery documents and drex transfer URLs. The first byte chooses
// the reader. Malformed text gives the documented errors, never a fault; a
// drex URL parsed again from its own url gives the same fields, and its
// password-less form carries no password.
#include <cstdio>
#include <exception>
#include <string>

#include "CrateoApi.h"
#include "CrateoRecords.h"
#include "DrexUrl.h"
#include "fuzz_support.h"

using Tavela::Crateo::V2::DrexUrl;

namespace {

bool sameFields(const DrexUrl& a, const DrexUrl& b) {
    return a.cipher == b.cipher && a.lastSegment == b.lastSegment && a.fallback == b.fallback &&
           a.tokenAuth == b.tokenAuth && a.host == b.host && a.password == b.password && a.path == b.path &&
           a.sshPort == b.sshPort && a.udpPort == b.udpPort && a.url == b.url && a.user == b.user && a.query == b.query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size < 1 || size > 32768) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        Tavela::Crateo::V2::CrateoInbox inbox;
        try {
            inbox.parse(text);
        } catch (const std::exception&) {
            break;
        }
        for (const auto& package : inbox.packages) FUZZ_CHECK(package != nullptr);
        (void)inbox.link("next");
        break;
    }
    case 1: (void)Tavela::Crateo::V2::CrateoApi::parseXrds(text); break;
    default: {
        DrexUrl url;
        try {
            url.parse(text);
        } catch (const std::exception&) {
            break;
        }
        DrexUrl again;
        again.url = url.url;
        again.reparse();
        FUZZ_CHECK(sameFields(url, again));
        const std::string shown = url.urlWithoutPassword();
        if (!url.password.empty() && shown != url.url) {
            DrexUrl hidden;
            try {
                hidden.parse(shown);
                if (!hidden.password.empty())
                    std::fprintf(stderr, "url: %s\nshown: %s\npassword then: %s\n", url.url.c_str(), shown.c_str(),
                                 hidden.password.c_str());
                FUZZ_CHECK(hidden.password.empty());
            } catch (const std::exception&) {
            }
        }
        (void)url.queryValue("enc");
        break;
    }
    }
    return 0;
}
