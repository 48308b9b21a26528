// The attribute binding reading records from arbitrary JSON: Files records
// (packages, workspaces, nodes, users, contacts) and transfer specs with
// their nested records. Reading never fails on wrong kinds; a record read
// and written must read back into a record that writes the same text
// (doubles to their last bits).
#include <cstdio>
#include <memory>
#include <string>

#include "FilesV2PackageRecords.h"
#include "FilesV2Records.h"
#include "FilesV2WorkspaceRecords.h"
#include "SerializationRegistry.h"
#include "fuzz_support.h"
#include "json_compare.h"
#include "node/TransferSpec.h"

namespace {

template <class T>
void roundTrip(const std::string& text) {
    std::shared_ptr<T> record = Tavela::Foundation::fromJsonString<T>(text);
    if (!record) return;
    const std::string once = Tavela::Foundation::toJsonString(record, false);
    // An infinite number (see holdsNonFinite) is written as a word no JSON
    // reader takes: no round trip to check.
    if (once.find("Infinity") != std::string::npos || once.find("NaN") != std::string::npos) return;
    std::shared_ptr<T> again = Tavela::Foundation::fromJsonString<T>(once);
    if (!again) std::fprintf(stderr, "written: %s\n", once.c_str());
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(tvfuzz::sameJsonText(Tavela::Foundation::toJsonString(again, false), once));
    (void)Tavela::Foundation::toJsonString(record, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace Tavela::Files::V2;
    switch (data[0] % 6) {
    case 0: roundTrip<Package>(text); break;
    case 1: roundTrip<Workspace>(text); break;
    case 2: roundTrip<Tavela::Files::V2::Node>(text); break;
    case 3: roundTrip<User>(text); break;
    case 4: roundTrip<Contact>(text); break;
    default: roundTrip<Tavela::Node::V2::TransferSpecCollection>(text); break;
    }
    return 0;
}
