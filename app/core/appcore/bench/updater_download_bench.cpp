// Built, not run by ctest: the updater's package download (its operation
// thread, the HTTP client over TLS, the private folder) beside the curl
// program fetching the same file from the same loopback TLS stand-in, in
// alternating slices. Prints both throughputs and their ratio.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ApiStub.h"
#include "BenchFrame.h"
#include "HttpClient.h"
#include "HttpSecurity.h"
#include "PairedBench.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "StrictHttp.h"
#include "TempDir.h"
#include "Updater.h"

int main(int argc, char** argv) {
    // The package's size in MiB (first argument), 16 by default.
    const int mib = argc > 1 ? std::atoi(argv[1]) : 16;
    TempDir tmp("updater_bench");
    Tavela::Testing::BenchFrame frame(tmp.path(), "Updater Bench", argc, argv);
    // Every certificate must verify, as in the program.
    Tavela::Testing::registerStrictHttp();
    Tavela::Testing::ApiStub api(true);
    Tavela::Http::HttpClient::setCaBundlePath(api.certFile());

    const std::string package(static_cast<size_t>(mib) << 20, 'p');
    api.route("GET", "/a/doc.json", 200,
              R"({"entries": [{"platform": {"os": "win64"}, "version": "9.0.0",
                  "links": [{"rel": "enclosure", "href": "pkg/setup.msi"}]}]})");
    api.route("GET", "/a/pkg/setup.msi", 200, package, {{"Content-Type", "application/octet-stream"}});
    const std::string url = api.baseUrl() + "/a/pkg/setup.msi";
    Core::getSettings()->setValue(QStringLiteral("UpdateServerEndpoint"),
                                  QString::fromStdString(api.baseUrl() + "/a/doc.json"));

    Core::Updater updater;
    updater.setPlatformName(QStringLiteral("win64"));
    updater.loadSettings();
    // Until the operation has ended and its signals have arrived.
    auto settle = [&] {
        while (updater.isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    };
    updater.checkUpdates(false);
    settle();

    auto ours = [&] {
        updater.startDownload();
        settle();
        return updater.isDownloaded() && QFile(updater.installerPath()).size() == static_cast<qint64>(package.size());
    };
    const QString target = QString::fromStdString(tmp.path() + "/curl.msi");
    auto reference = [&] {
        const int rc = QProcess::execute(
            QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"),
             QString::fromStdString(api.certFile()), QStringLiteral("-o"), target, QString::fromStdString(url)});
        return rc == 0 && QFile(target).size() == static_cast<qint64>(package.size());
    };

    benchsupport::g_seconds = 3;
    const benchsupport::Figures f = benchsupport::compare(reference, ours, 1);
    if (f.ours == 0) {
        std::fprintf(stderr, "a download failed\n");
        Core::releaseManagers();
        return 1;
    }
    std::printf("package of %d MiB over loopback TLS\n", mib);
    std::printf("updater download:   %.1f MiB/s\n", f.ours * mib);
    std::printf("curl (same file):   %.1f MiB/s\n", f.reference * mib);
    std::printf("ratio ours/reference (elapsed): %.3f\n", f.ratio);
    // The last package's private folder goes too.
    QDir(QFileInfo(updater.installerPath()).path()).removeRecursively();
    // The stores close while Qt is still there.
    Core::releaseManagers();
    return 0;
}
