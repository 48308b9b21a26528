// Benchmark of item icons, run by hand:
//   build/shell/ext/bench/tvdrive_ext_icon_bench [requests]
// Icon requests per second as the file manager makes them: GetIconLocation,
// then Extract of a large and a small icon (sizes 32, 48 and 256 in turn,
// small 16), with the product badge merged, beside the same requests of an
// item without overlay in the same run.
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Account.h"
#include "BenchHome.h"
#include "ExtServices.h"
#include "IconOverlay.h"
#include "ServiceContainer.h"

namespace {

// Requests per second of one item's icon requests.
double requestsPerSecond(UINT overlay, int requests) {
    constexpr UINT kLargeSizes[] = {32, 48, 256};
    constexpr UINT kSmallSize = 16;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        auto extractor = tvcom::ComPtr<IExtractIconW>::adopt(
            Didez::createExtractIconOverlay("report.pdf", FILE_ATTRIBUTE_NORMAL, "file", overlay));
        WCHAR file[MAX_PATH] = {};
        int index = 0;
        UINT flags = 0;
        if (FAILED(extractor->GetIconLocation(0, file, MAX_PATH, &index, &flags))) std::abort();
        HICON large = nullptr;
        HICON small = nullptr;
        if (FAILED(extractor->Extract(file, static_cast<UINT>(index), &large, &small,
                                      (kSmallSize << 16) | kLargeSizes[i % 3])))
            std::abort();
        DestroyIcon(large);
        DestroyIcon(small);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return requests / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 3000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The extractor holds an account provider, unused here.
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<shellbench::NoAccounts>());
    Didez::registerExtensionUi();
    // One warm-up round makes the system lists and the resources.
    requestsPerSecond(Didez::kBadgeIcon, 10);
    const double plain = requestsPerSecond(0, requests);
    const double badged = requestsPerSecond(Didez::kBadgeIcon, requests);
    std::printf("icon requests (GetIconLocation + Extract, %d each)\n", requests);
    std::printf("  with the badge merged:     %10.0f /s\n", badged);
    std::printf("  reference, no overlay:     %10.0f /s\n", plain);
    return 0;
}
