// Naming a package folder beside 1,000 numbered ones ("Report",
// "Report (2)" ... "Report (1001)"): the free-name search, and the whole
// folder step (search, exclusive creation under the process-wide lock, the
// new folder removed again), each beside a bare stat() loop over the same
// names (plus the same mkdir and rmdir for the second), in the same run.
// Run: package_folder_bench [seconds per figure, default 0.5].
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CrateoTransfer.h"
#include "PairedBench.h"
#include "TempDir.h"

namespace {

constexpr int kNumbered = 1000;

void print(const char* what, const benchsupport::Figures& f) {
    std::printf("%-44s ours %10.0f/s  reference %10.0f/s  ratio %.2f (cpu %.2f)\n", what, f.ours, f.reference, f.ratio,
                f.cpuRatio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    TempDir tmp("pkgbench");
    const QString base = QString::fromStdString(tmp.path()) + "/Report";
    QDir().mkpath(base);
    std::vector<std::string> names;
    for (int n = 2; n <= kNumbered + 1; ++n) {
        const QString name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        QDir().mkpath(name);
        names.push_back(name.toStdString());
    }
    const std::string next = QStringLiteral("%1 (%2)").arg(base).arg(kNumbered + 2).toStdString();
    names.push_back(next);  // the free one ends the bare loop too

    // The bare loop: stat each name until the first that is missing.
    auto bareSearch = [&]() {
        struct stat st;
        for (const std::string& n : names)
            if (stat(n.c_str(), &st) != 0) return n == next;
        return false;
    };
    auto search = [&]() { return Core::CrateoTransfer::nextFreeFolderName(base).toStdString() == next; };
    print("free name beside 1,000 numbered folders", benchsupport::compare(bareSearch, search, 20));

    auto bareStep = [&]() { return bareSearch() && mkdir(next.c_str(), 0700) == 0 && rmdir(next.c_str()) == 0; };
    auto step = [&]() {
        const QString made = Core::CrateoTransfer::createPackageFolder(base, "Report", false);
        return made.toStdString() == next && rmdir(next.c_str()) == 0;
    };
    print("folder step (search, create) beside 1,000", benchsupport::compare(bareStep, step, 20));
    return 0;
}
