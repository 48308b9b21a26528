// Output names and the names held for records of this process.
#include "OutputName.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <mutex>

#include "CryptTask.h"

namespace {

const QString kMark = QStringLiteral("(decrypted)");

// folder + "/" + base + "." + suffix, without the dot when there is no suffix.
QString joinName(const QString& folder, const QString& base, const QString& suffix) {
    return folder + QLatin1Char('/') + base + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

std::mutex heldLock;
QSet<QString>& heldNames() {
    static QSet<QString> names;
    return names;
}

// Holds path unless something is there (a dangling link included) or another
// record holds it.
bool hold(const QString& path) {
    struct stat there;
    if (::lstat(QFile::encodeName(path).constData(), &there) == 0) return false;
    std::lock_guard<std::mutex> guard(heldLock);
    if (heldNames().contains(path)) return false;
    heldNames().insert(path);
    return true;
}

}  // namespace

QString alternativeOutputName(const QString& natural, int k) {
    const QFileInfo info(natural);
    QString base = info.completeBaseName();
    const QString numbered = QStringLiteral("(decrypted %1)").arg(k);
    if (base.contains(kMark)) {
        // A name marked already counts as the first: the next is number 2.
        base.replace(kMark, QStringLiteral("(decrypted %1)").arg(k + 1));
    } else {
        base += k == 1 ? kMark : numbered;
    }
    return joinName(info.absolutePath(), base, info.suffix());
}

OutputChoice chooseOutputName(const QString& path, const QString& encryptedExtension, int maxNames) {
    OutputChoice choice;
    const QFileInfo input(path);
    const QString folder = input.absolutePath();
    const QString base = input.completeBaseName();
    const QString suffix = input.suffix();
    QString natural;
    if (suffix.compare(encryptedExtension, Qt::CaseInsensitive) == 0) {
        natural = folder + QLatin1Char('/') + base;
    } else {
        // After success the input gains the extension and the output takes
        // the input's own name.
        choice.inputRenamed = true;
        natural = joinName(folder, base, suffix);
    }
    for (int k = 0; k <= maxNames; ++k) {
        const QString candidate = k == 0 ? natural : alternativeOutputName(natural, k);
        if (!hold(candidate)) continue;
        choice.path = candidate;
        choice.outputRenamed = k != 0;
        choice.reserved = true;
        return choice;
    }
    return choice;
}

void releaseOutputName(CryptTask& task) {
    if (!task.outputReserved.exchange(false)) return;
    std::lock_guard<std::mutex> guard(heldLock);
    heldNames().remove(task.outputPath());
}
