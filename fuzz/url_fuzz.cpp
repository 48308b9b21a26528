// The URL object fed arbitrary text: parsing, every component getter, the
// composition of every component subset, normalising, query and user-info
// splitting, unescaping and resolving. A parsed URL composed back to text
// must parse again to the same components, and composing that gives the
// same text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_url.h"

namespace {

// The components as text; absent ones as a marker no real text equals.
struct Parts {
    // The order is scheme, user info, host, port, path, query, fragment; the index is what a
    // mismatch report prints.
    std::string p[7];
    bool operator==(const Parts& o) const {
        for (int i = 0; i < 7; i++)
            if (p[i] != o.p[i]) return false;
        return true;
    }
};

// Takes over a heap text from a getter and frees it after copying. The marker keeps an absent
// component distinct from an empty one. Its literal is split because in "\x01absent" the letters a
// and b would be read as further hex digits.
std::string owned(char* text) {
    if (!text)
        return std::string(
            "\x01"
            "absent");
    std::string s(text);
    std::free(text);
    return s;
}

Parts partsOf(const tv_url* url) {
    Parts parts;
    parts.p[0] = owned(tv_url_get_scheme(url));
    parts.p[1] = owned(tv_url_get_userinfo(url));
    parts.p[2] = owned(tv_url_get_host(url));
    // An address host is the address, whichever way its text spelled it
    // (composing writes an IPv6 address in full).
    if (url->hostData.ip6)
        parts.p[2] = "ip6:" + std::string(reinterpret_cast<const char*>(url->hostData.ip6->data), 16);
    else if (url->hostData.ip4)
        parts.p[2] = "ip4:" + std::string(reinterpret_cast<const char*>(url->hostData.ip4->data), 4);
    parts.p[3] = owned(tv_url_get_port(url));
    parts.p[4] = owned(tv_url_get_path(url));
    parts.p[5] = owned(tv_url_get_query(url));
    parts.p[6] = owned(tv_url_get_fragment(url));
    return parts;
}

// The 8-byte buffer makes most real components too long, which drives the refusal paths as well as
// the copies.
void exerciseBuffers(const tv_url* url) {
    char small[8], big[256];
    TV_IGNORE_RESULT(tv_url_scheme_to_buffer(small, url, sizeof small),
                     "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_userinfo_to_buffer(small, url, sizeof small),
                     "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_host_to_buffer(big, url, sizeof big),
                     "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_port_to_buffer(small, url, sizeof small),
                     "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_path_to_buffer(small, url, sizeof small),
                     "the fuzzer only drives the code; every result is allowed");
    // pos goes in as the place to write, just after "ab/", and is updated by the call. As the
    // result is ignored, the bound checked afterwards has to hold on failure too.
    size_t pos = 3;
    std::memcpy(big, "ab/", 3);
    TV_IGNORE_RESULT(tv_url_path_to_buffer_at(big, url, sizeof big, &pos), "the buffer was sized for the whole path");
    FUZZ_CHECK(pos < sizeof big);
    TV_IGNORE_RESULT(tv_url_to_buffer(small, url, sizeof small),
                     "the fuzzer only drives the code; every result is allowed");
    (void)tv_url_host_length(url);
    (void)tv_url_path_length(url);
    (void)tv_url_query_length(url);
    (void)tv_url_query_first(url);
    (void)tv_url_fragment_first(url);
    tv_url_query* list = nullptr;
    if (tv_url_query_split(&list, url) == TV_OK) tv_url_node_free(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 4096) return 0;
    const std::string text = tvfuzz::asText(data, size);

    // Text functions first: they take anything.
    std::vector<char> escaped(TV_URL_ESCAPE_SIZE(text.size()));
    char* end = tv_url_escape(escaped.data(), text.c_str());
    // The comparison is strict so that the byte at end still lies inside the buffer.
    FUZZ_CHECK(end && static_cast<size_t>(end - escaped.data()) < escaped.size());
    std::string back(escaped.data());
    // Unescaping works in place and leaves back.size() alone. If "a b" was escaped as "a%20b", the
    // size stays 5 while the text is 3 long, hence the comparison through c_str().
    FUZZ_CHECK(tv_url_unescape(&back[0]) == TV_OK);
    FUZZ_CHECK(std::string(back.c_str()) == text);  // escape then unescape gives the text back
    std::string raw = text;
    TV_IGNORE_RESULT(tv_url_unescape(&raw[0]), "fails only for a null text, never passed here");
    // Here the text was never escaped, so it may hold broken sequences; unescaping may shorten it,
    // as "%41" becomes "A", but never lengthen it.
    FUZZ_CHECK(std::strlen(raw.c_str()) <= text.size());
    std::vector<char> fname(TV_URL_FILENAME_SIZE(text.size()));
    TV_IGNORE_RESULT(tv_url_from_filename(fname.data(), text.c_str()),
                     "the fuzzer only drives the code; every result is allowed");
    (void)tv_url_has_scheme(text.c_str());
    char *user = nullptr, *password = nullptr;
    if (tv_url_userinfo_split(&user, &password, text.c_str()) == TV_OK) {
        char* made = nullptr;
        // A split can succeed without a user, and then there is nothing to rebuild.
        if (user && tv_url_userinfo_make(&made, user, password) == TV_OK) {
            // Made again from its parts, the user info splits the same way.
            char *user2 = nullptr, *password2 = nullptr;
            FUZZ_CHECK(tv_url_userinfo_split(&user2, &password2, made) == TV_OK);
            FUZZ_CHECK(user2 && std::string(user2) == user);
            // Presence is compared first, so the next check can build a string from password2
            // without meeting null.
            FUZZ_CHECK((password == nullptr) == (password2 == nullptr));
            FUZZ_CHECK(!password || std::string(password2) == password);
            std::free(user2);
            std::free(password2);
        }
        // made is still null when there was no user, which free accepts.
        std::free(made);
    }
    std::free(user);
    std::free(password);
    tv_url_query* qlist = nullptr;
    if (tv_url_query_split_text(&qlist, text.c_str()) == TV_OK) tv_url_node_free(&qlist);
    // Smaller than the longest input of 4096 bytes, so results that do not fit are reached too.
    // The text serves first as the base and then as the reference.
    char resolved[512];
    TV_IGNORE_RESULT(tv_url_resolve_file(text.c_str(), "sub/file.txt", resolved, sizeof resolved),
                     "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_resolve_file("https://host/base/", text.c_str(), resolved, sizeof resolved),
                     "the fuzzer only drives the code; every result is allowed");

    tv_url url;
    // The record is not cleared on this path, so a refused parse must leave nothing for the caller
    // to free.
    if (tv_url_parse(&url, text.c_str()) != TV_OK) return 0;
    exerciseBuffers(&url);
    const Parts first = partsOf(&url);
    // The low three bits of the first byte set a step of 1 to 8. Byte 0x42 gives step 3 and masks
    // 0, 3, 6 and so on; step 1 visits every subset.
    for (unsigned mask = 0; mask <= TV_URL_ALL; mask += 1 + (data[0] & 7)) {
        char* part = nullptr;
        if (tv_url_compose(&url, mask, &part) == TV_OK) std::free(part);
    }

    char* composed = nullptr;
    // Every URL that parses must also compose in full, with no exceptions.
    FUZZ_CHECK(tv_url_compose(&url, TV_URL_ALL, &composed) == TV_OK);
    tv_url again;
    FUZZ_CHECK(tv_url_parse(&again, composed) == TV_OK);
    const Parts second = partsOf(&again);
    // The difference is printed before the check below, which would otherwise stop the run without
    // showing which component changed.
    if (!(second == first)) {
        for (int i = 0; i < 7; i++)
            std::fprintf(stderr, "component %d: \"%s\" then \"%s\"\n", i, first.p[i].c_str(), second.p[i].c_str());
        std::fprintf(stderr, "composed: \"%s\"\n", composed);
    }
    FUZZ_CHECK(second == first);
    char* recomposed = nullptr;
    FUZZ_CHECK(tv_url_compose(&again, TV_URL_ALL, &recomposed) == TV_OK);
    // composed may differ from the input, for instance in how an address is spelled, but from then
    // on the text must be stable.
    FUZZ_CHECK(std::strcmp(composed, recomposed) == 0);
    std::free(recomposed);
    // again was parsed from composed and may still point into it, so it is cleared before composed
    // is freed.
    tv_url_clear(&again);

    // An owning record survives the text it came from and normalises.
    FUZZ_CHECK(tv_url_make_owner(&url) == TV_OK);
    std::free(composed);
    if (tv_url_normalize(&url, TV_URL_ALL) == TV_OK) {
        char* norm = nullptr;
        if (tv_url_compose(&url, TV_URL_ALL, &norm) == TV_OK) std::free(norm);
    }
    // The blank needs escaping and the ".." needs collapsing, so one call exercises both flags. It
    // runs even if normalising failed.
    TV_IGNORE_RESULT(tv_url_append_path(&url, "a b/../c", TV_URL_APPEND_ESCAPE | TV_URL_APPEND_NORMALIZE),
                     "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_set_port(&url, "8443", 0), "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_url_set_query(&url, "x=1", 0), "the fuzzer only drives the code; every result is allowed");
    char* last = nullptr;
    if (tv_url_compose(&url, TV_URL_ALL, &last) == TV_OK) std::free(last);
    // The setters above may have replaced stored parts, and this one clear must release whatever
    // the record owns by now.
    tv_url_clear(&url);
    return 0;
}
