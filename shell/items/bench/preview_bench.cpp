// Preview pages per second with a 50 KB picture beside Base64 encoding of
// that picture alone, and the in-memory item stream's read rate beside
// memcpy of the same blocks, measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CrateoRecords.h"
#include "PreviewPages.h"
#include "ShellUtils.h"
#include "StringStream.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never steps back, so a change of the system time during a run can't distort the
// result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The package body filled as the page builder fills it, with the picture
// encoded afresh for each page, as each page build does.
std::string pageWith(const std::string& png) {
    // renderTemplate inserts values as they are, so the texts are escaped here; the Base64
    // alphabet has no character that htmlEscape would change, so the picture goes in directly.
    std::map<std::string, std::string> values{{"IMAGE", Didez::base64Encode(png)},
                                              {"NAME", Didez::htmlEscape("Quarterly <report>")},
                                              {"MOD_DATE", "Tuesday, March 5, 2024"},
                                              {"SENDER", Didez::htmlEscape("Carl")},
                                              {"RECIPIENTS", Didez::htmlEscape("Ann (ann@x.test); Bob")},
                                              {"NOTE", Didez::htmlEscape("Please sign & return")},
                                              {"NOTE_DISPLAY", "block"}};
    const std::string body = Didez::renderTemplate(
        "<div><img src='data:image/png;base64,%%IMAGE%%'/><p>%%NAME%%</p><p>Sent on %%MOD_DATE%%</p></div><dl>"
        "<dt>Sender</dt><dd>%%SENDER%%</dd><dt>Recipients</dt><dd>%%RECIPIENTS%%</dd><dt style='display: "
        "%%NOTE_DISPLAY%%'>Note</dt><dd>%%NOTE%%</dd></dl>",
        values);
    // The finished body is itself a value of this second template, so the encoded picture is
    // copied once into the body and once more into the page.
    return Didez::renderTemplate("<html><head><style>%%STYLE%%</style></head><body>%%BODY%%</body></html>",
                                 {{"STYLE", ".a{}"}, {"BODY", body}});
}

}  // namespace

int main() {
    // A fixed seed gives the same picture bytes in each run, which keeps results comparable.
    std::mt19937 random(42);
    std::string png(50 * 1024, '\0');
    for (char& c : png) c = static_cast<char>(random());

    constexpr int kPages = 2000;
    // Sums the sizes of all results and is printed at the end, so the compiler can't drop the
    // measured work as unused.
    size_t sink = 0;
    // The reference first: the allocator is then as warm for the pages.
    auto start = Clock::now();
    for (int i = 0; i < kPages; ++i) sink += Didez::base64Encode(png).size();
    const double base64Seconds = secondsSince(start);
    start = Clock::now();
    for (int i = 0; i < kPages; ++i) sink += pageWith(png).size();
    const double pageSeconds = secondsSince(start);
    start = Clock::now();
    // An empty package leaves sender, recipients and note blank; what is measured is the real page
    // builder with its own picture lookup.
    for (int i = 0; i < kPages; ++i) sink += Didez::crateoPackagePage({}, "Quarterly", "2024-03-05T10:00:00").size();
    const double tablePageSeconds = secondsSince(start);
    // Rates are in millions of bytes: 2,000 pages of 51,200 bytes in 2 s give 1,000 pages/s and
    // 51.2 MB/s.
    std::printf("preview pages with a 50 KB picture: %.0f pages/s (%.1f MB/s of picture)\n", kPages / pageSeconds,
                kPages * png.size() / pageSeconds / 1e6);
    std::printf("reference base64 of the 50 KB picture: %.0f encodings/s (%.1f MB/s)\n", kPages / base64Seconds,
                kPages * png.size() / base64Seconds / 1e6);
    std::printf("package pages with the built-in picture: %.0f pages/s\n", kPages / tablePageSeconds);

    // 100,000,000 bytes are exactly 12,500 blocks of 8,000, so the read loop ends only with a
    // further read that does not fill its block.
    constexpr size_t kTotal = 100u * 1000u * 1000u;
    constexpr ULONG kBlock = 8000;
    const std::string text(kTotal, 'x');
    std::vector<char> block(kBlock);
    Didez::StringStream stream(text);
    start = Clock::now();
    ULONG read = 0;
    size_t total = 0;
    do {
        // A failed read ends the loop early; total then holds only the bytes delivered, and the
        // rate is computed from that.
        if (stream.Read(block.data(), kBlock, &read) < 0) break;
        total += read;
    } while (read == kBlock);
    const double streamSeconds = secondsSince(start);
    start = Clock::now();
    for (size_t at = 0; at < kTotal; at += kBlock) {
        std::memcpy(block.data(), text.data() + at, std::min<size_t>(kBlock, kTotal - at));
        // Using a byte of each copied block keeps the memcpy from being optimised away.
        sink += static_cast<unsigned char>(block[0]);
    }
    const double copySeconds = secondsSince(start);
    std::printf("string stream read of %zu bytes in %u-byte blocks: %.0f MB/s\n", total, kBlock,
                total / streamSeconds / 1e6);
    std::printf("reference memcpy of the same blocks: %.0f MB/s\n", kTotal / copySeconds / 1e6);
    std::printf("(%zu)\n", sink % 10);
    return 0;
}
