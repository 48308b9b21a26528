// The file-type icon look-up for missing files, per call, for 200 distinct
// suffixes: cold (each probe file made) and warm (the probes there), beside
// two references measured in the same run: a MIME database look-up of the
// same names by extension, and 800 stat calls (the disk work a warm call
// does is a few of those). Runs on Qt's offscreen platform in a temporary
// home.
#include <QApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QStringList>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PairedBench.h"
#include "TempDir.h"
#include "widgets/FileIconProvider.h"

int main(int argc, char** argv) {
    TempDir home("tv_iconbench");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    constexpr int kSuffixes = 200;
    constexpr int kStats = 800;
    QStringList names;
    for (int i = 0; i < kSuffixes; ++i)
        names << QStringLiteral("missing-%1.x%2").arg(i).arg(i, 3, 36, QLatin1Char('0'));

    Tav::Gui::FileIconProvider provider;
    qint64 keep = 0;
    auto perCallUs = [&](const std::function<void(const QString&)>& call) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const QString& name : names) call(name);
        return benchsupport::sinceMs(t0) * 1000.0 / kSuffixes;
    };
    const double cold = perCallUs([&](const QString& n) { keep += provider.iconForPath(n).cacheKey(); });
    const double warm = perCallUs([&](const QString& n) { keep += provider.iconForPath(n).cacheKey(); });
    QMimeDatabase mime;
    const double mimeUs = perCallUs(
        [&](const QString& n) { keep += mime.mimeTypeForFile(n, QMimeDatabase::MatchExtension).name().size(); });

    const std::string probe = home.path() + "/cache";
    const auto t0 = std::chrono::steady_clock::now();
    struct stat st;
    for (int i = 0; i < kStats; ++i) keep += stat(probe.c_str(), &st);
    const double statsUs = benchsupport::sinceMs(t0) * 1000.0;

    std::printf("iconForPath, %d distinct missing suffixes: cold %.1f us/call, warm %.1f us/call\n", kSuffixes, cold,
                warm);
    std::printf("reference: QMimeDatabase by extension %.1f us/call; %d stat calls %.1f us in all\n", mimeUs, kStats,
                statsUs);
    return keep == 42 ? 1 : 0;
}
