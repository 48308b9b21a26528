// The activity views' figures, each beside a reference measured in the same
// run (medians of repeated runs, in milliseconds):
// - one progress tick of 100 running transfer rows beside 100 bare
//   QLabel::setText calls;
// - a rate graph repaint at 600 and 3840 pixels wide beside drawing the
//   same number of points as one QPainterPath into a QImage;
// - the completed files of a 1,000,000-line manifest beside
//   `grep -c completed` on it;
// - the encryption check over 100,000 files beside `find -type f` plus one
//   pread of each file's last four bytes.
// Runs on Qt's offscreen platform in a temporary home.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "Registry.h"
#include "TempDir.h"
#include "TransferMonitor.h"
#include "TransferStatusWidget.h"
#include "qk/Utils.h"
#include "transfers/Transfer.h"

namespace {

// Times each call of work on its own and returns the element at index runs / 2 of the sorted
// times. For the odd counts passed in this program that is the true median: 51 runs give index 25,
// with 25 times on either side, so a few slow runs do not shift the figure. runs must be at least
// 1, as an empty vector has no middle element.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The flush puts each line out before the next section starts, even when stdout is a pipe or a
// file and would otherwise be buffered.
void report(const char* what, double ours, const char* reference, double theirs) {
    std::printf("%-44s %9.3f ms   %-40s %9.3f ms\n", what, ours, reference, theirs);
    std::fflush(stdout);
}

// The index goes into the id, the byte count, the rate and the file name, so no two rows hold the
// same values. Row 5 has id b5, 307205 of 10485760 bytes written and a rate of 1500005. The
// elapsed time is the same for all: 3725000000 microseconds, which is 1 h 2 min 5 s.
QVariantMap runningValues(int i, const QString& root) {
    return QVariantMap{{"id", QStringLiteral("b%1").arg(i)},
                       {"operation", "push"},
                       {"state", "running"},
                       {"source_root", root},
                       {"bytes_written", 307200 + i},
                       {"bytes_expected", 10485760},
                       {"bit_rate", 1500000 + i},
                       {"micro_seconds_elapsed", 3725000000ULL},
                       {"paths", QVariantList{QVariantMap{{"source", QStringLiteral("file-%1.pdf").arg(i)}}}}};
}

}  // namespace

int main(int argc, char** argv) {
    // Declared before the application object, so the directory is still there while QApplication
    // is being destroyed.
    TempDir home("tv_activitybench");
    const QString root = QString::fromStdString(home.path());
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // that; the last argument replaces a value inherited from the shell.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    // ---- one tick of 100 rows ----
    {
        QListWidget list;
        std::vector<Core::STransfer> transfers;
        std::vector<Coregui::TransferStatusWidget*> rows;
        for (int i = 0; i < 100; ++i) {
            transfers.push_back(std::make_shared<Core::Transfer>(runningValues(i, root)));
            // The list is the row's parent and deletes it; the rows vector only keeps plain
            // pointers for the loop below.
            auto* row = new Coregui::TransferStatusWidget(&list);
            row->setTransfer(transfers.back());
            rows.push_back(row);
        }
        // Runs on through both measurements, so each pass brings new values: 1 to 51 for the rows,
        // 52 to 102 for the labels. With a text that does not change, QLabel::setText could return
        // early and the reference would cost almost nothing.
        int tick = 0;
        const double ours = medianMs(51, [&] {
            ++tick;
            for (size_t i = 0; i < rows.size(); ++i) {
                // In tick 1 row 5 gets 307200 + 1024 + 5 = 308229 bytes. The highest value, in
                // tick 51 for row 99, is 359523, so no transfer reaches its expected 10485760.
                transfers[i]->properties()->setBytesWritten(quint64(307200 + tick * 1024 + int(i)));
                // The slot is looked up by its name at run time and, on the same thread, runs
                // before the call returns, so its work falls inside the timing. If the slot is
                // renamed this still compiles, but only the failed look-up is timed.
                QMetaObject::invokeMethod(rows[i], "onProgressTimer");
            }
        });
        std::vector<std::unique_ptr<QLabel>> labels;
        for (int i = 0; i < 100; ++i) labels.emplace_back(new QLabel);
        const double theirs = medianMs(51, [&] {
            ++tick;
            for (auto& label : labels) label->setText(QStringLiteral("Uploading %1 KB").arg(tick));
        });
        report("tick of 100 running rows (goal < 2 ms)", ours, "100 x QLabel::setText", theirs);
    }

    // ---- graph repaint ----
    for (int width : {600, 3840}) {
        Tav::Gui::TransferMonitor graph;
        graph.resize(width, 300);
        QList<quint64> samples;
        // Gives a jagged but repeatable curve between 1000000 and 5999999: sample 1 is 1007919,
        // and sample 632 has wrapped round to 1004808.
        for (int i = 0; i < 2560; ++i) samples << quint64(1000000 + (i * 7919) % 5000000);
        graph.setSamples(samples);
        QImage image(width, 300, QImage::Format_ARGB32_Premultiplied);
        const double ours = medianMs(31, [&] { graph.render(&image); });
        // Limits the reference to the samples that exist, so samples.at(i) stays in range. At 600
        // pixels the width decides (579 less the left margin); at 3840 the 2560 samples do, unless
        // the margin is above 1259.
        const int points = qMin(samples.size(), width - graph.leftMargin() - 21);
        const double theirs = medianMs(31, [&] {
            QPainterPath path;
            for (int i = 0; i < points; ++i) {
                // Maps the sample range into the 300 pixel high image: 1000000 lands at y = 248.3
                // and 5999999 at about y = 40.
                const QPointF p(i, 290 - double(samples.at(i)) / 6000000.0 * 250);
                // Without the moveTo the path would start with a line from the origin (0, 0).
                if (i == 0)
                    path.moveTo(p);
                else
                    path.lineTo(p);
            }
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawPath(path);
        });
        char what[64];
        std::snprintf(what, sizeof what, "graph repaint at %d px", width);
        report(what, ours, "QPainter::drawPath into a QImage", theirs);
    }

    // ---- a 1M-line manifest ----
    {
        const QString manifest = root + "/manifest.txt";
        {
            QFile f(manifest);
            if (!f.open(QIODevice::WriteOnly)) return 1;
            QByteArray chunk;
            for (int i = 0; i < 1000000; ++i) {
                chunk += "\"/data/dst/folder/file-" + QByteArray::number(i) + ".bin\" 1048576 completed\n";
                // Writes in pieces of about 1 MiB, which avoids a write call per line without
                // holding the whole manifest in memory.
                if (chunk.size() > (1 << 20)) {
                    f.write(chunk);
                    chunk.clear();
                }
            }
            // Writes the lines left since the last full chunk; the file is then closed at the end
            // of the block, so both readers below see all million lines.
            f.write(chunk);
        }
        int found = 0;
        const double ours = medianMs(5, [&] {
            // A new transfer for each run, so that nothing kept in the object by one run can
            // shorten the next.
            Core::Transfer t(QVariantMap{{"id", "m"}, {"manifest_file_path", manifest}});
            found = t.completedFiles().size();
        });
        const double theirs = medianMs(5, [&] {
            QProcess grep;
            grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("completed"), manifest});
            // -1 waits without a limit instead of the default 30 seconds. The reference includes
            // starting the process.
            grep.waitForFinished(-1);
        });
        if (found != 1000000) std::printf("manifest: %d files found\n", found);
        report("completedFiles over 1M manifest lines", ours, "grep -c completed", theirs);
    }

    // ---- the encryption check over 100k files ----
    {
        const QString folder = root + "/files";
        QDir().mkpath(folder);
        QStringList files;
        for (int i = 0; i < 100000; ++i) {
            const QString path = folder + QStringLiteral("/f%1.bin").arg(i);
            // The file closes at the end of each pass, so the loop holds one descriptor at a time.
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) return 1;
            f.write("plain content of a file");
            files << path;
        }
        // Every file is plain, so the expected answer is false. Starting from true, the message
        // below stays away only if the check has answered false.
        bool encrypted = true;
        const double ours = medianMs(3, [&] { encrypted = Tav::Core::Utils::containsEncryptedFiles(files); });
        const double theirs = medianMs(3, [&] {
            QProcess find;
            find.start(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f")});
            find.waitForFinished(-1);
            // The output ends with a newline, so the split yields an empty last name, which the
            // loop skips.
            const QList<QByteArray> names = find.readAllStandardOutput().split('\n');
            char tail[4];
            for (const QByteArray& name : names) {
                if (name.isEmpty()) continue;
                const int fd = open(name.constData(), O_RDONLY);
                if (fd < 0) continue;
                // The seek is only there to learn the size; pread takes its own offset. A 23 byte
                // file is read from offset 19.
                const off_t size = lseek(fd, 0, SEEK_END);
                if (size >= 4 && pread(fd, tail, 4, size - 4) != 4) std::printf("short read\n");
                close(fd);
            }
        });
        if (encrypted) std::printf("encryption check: plain files taken as encrypted\n");
        report("encryption check over 100k files", ours, "find -type f + one pread each", theirs);
    }
    // The settings' data file goes while Qt is still there.
    Core::releaseManagers();
    // A wrong count or a wrong encryption answer is only printed; the exit code is 1 just when a
    // test file could not be created.
    return 0;
}
