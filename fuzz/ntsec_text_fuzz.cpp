// The security descriptor text reader fed arbitrary text, as a peer's
// metadata collection carries it: it never reads past the text, a refused
// text leaves no descriptor, and an accepted one writes a canonical text
// that reads again into the same text. SIDs read alone obey the same rule.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "plat_ntsec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > PLAT_NTSEC_TEXT_MAX + 16) return 0;
    // A heap copy ending at the text's NUL, so a read past it is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();

    plat_ntsec_desc* desc = reinterpret_cast<plat_ntsec_desc*>(1);
    const unsigned long rc = plat_ntsec_from_text(c, &desc);
    const unsigned all = PLAT_NTSEC_OWNER | PLAT_NTSEC_GROUP | PLAT_NTSEC_DACL;
    if (rc != PLAT_NTSEC_OK) {
        FUZZ_CHECK(desc == nullptr);
        FUZZ_CHECK(rc == PLAT_NTSEC_INVALID_SECURITY_DESCR || rc == PLAT_NTSEC_INVALID_SID ||
                   rc == PLAT_NTSEC_INVALID_ACL || rc == PLAT_NTSEC_NOT_ENOUGH_MEMORY);
    } else {
        FUZZ_CHECK(desc != nullptr);
        char* first = nullptr;
        FUZZ_CHECK(plat_ntsec_to_text(desc, all, &first) == PLAT_NTSEC_OK);
        for (const char* sid : {plat_ntsec_owner(desc), plat_ntsec_group(desc)}) {
            if (!sid) continue;
            char out[PLAT_NTSEC_SID_MAX];
            FUZZ_CHECK(plat_ntsec_sid_parse(sid, out, sizeof out) == PLAT_NTSEC_OK);
            FUZZ_CHECK(std::strcmp(out, sid) == 0);
        }
        plat_ntsec_desc* again = nullptr;
        FUZZ_CHECK(plat_ntsec_from_text(first, &again) == PLAT_NTSEC_OK);
        char* second = nullptr;
        FUZZ_CHECK(plat_ntsec_to_text(again, all, &second) == PLAT_NTSEC_OK);
        FUZZ_CHECK(std::strcmp(first, second) == 0);
        std::free(first);
        std::free(second);
        plat_ntsec_free(again);
        plat_ntsec_free(desc);
    }

    char sid[PLAT_NTSEC_SID_MAX];
    if (plat_ntsec_sid_parse(c, sid, sizeof sid) == PLAT_NTSEC_OK) {
        FUZZ_CHECK(std::strncmp(sid, "S-1-", 4) == 0);
        FUZZ_CHECK(std::strlen(sid) < sizeof sid);
    }
    return 0;
}
