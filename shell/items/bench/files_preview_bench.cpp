// The Files item page with the server's picture of 1, 4 and 10 MB: the
// picture encoded as Base64 into a "data:" URL and the page built around
// it, as a Files item does after the fetch, beside `openssl base64` of the
// same bytes from a file, measured in the same run.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "PreviewPages.h"
#include "ShellUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string pageWith(const std::string& picture) {
    Didez::FilesItemValues values;
    values.name = "holiday <1>.png";
    values.type = "file";
    values.access = "edit";
    values.size = picture.size();
    values.previewUrl = "data:image/png;base64," + Didez::base64Encode(picture);
    return Didez::filesItemPage(values);
}

}  // namespace

int main() {
    std::mt19937 random(42);
    char folder[] = "/tmp/tvdrive_files_preview_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string input = std::string(folder) + "/picture.png";
    size_t sink = 0;
    for (size_t megabytes : {1u, 4u, 10u}) {
        std::string picture(megabytes * 1024 * 1024, '\0');
        for (char& c : picture) c = static_cast<char>(random());
        std::ofstream(input, std::ios::binary).write(picture.data(), static_cast<std::streamsize>(picture.size()));
        const int runs = 10;
        auto start = Clock::now();
        for (int i = 0; i < runs; ++i) sink += pageWith(picture).size();
        const double pageSeconds = secondsSince(start) / runs;
        start = Clock::now();
        for (int i = 0; i < runs; ++i) sink += Didez::base64Encode(picture).size();
        const double encodeSeconds = secondsSince(start) / runs;
        const std::string command = "openssl base64 -in " + input + " -out /dev/null";
        start = Clock::now();
        for (int i = 0; i < runs; ++i)
            if (std::system(command.c_str()) != 0) return 1;
        const double opensslSeconds = secondsSince(start) / runs;
        const double mb = static_cast<double>(picture.size()) / 1e6;
        std::printf(
            "%2zu MB picture: page %.1f ms (%.0f MB/s of picture), of which Base64 %.1f ms; openssl base64 "
            "%.1f ms (%.0f MB/s)\n",
            megabytes, pageSeconds * 1e3, mb / pageSeconds, encodeSeconds * 1e3, opensslSeconds * 1e3,
            mb / opensslSeconds);
    }
    std::remove(input.c_str());
    rmdir(folder);
    std::printf("(%zu)\n", sink % 10);
    return 0;
}
