// Output names and their reservation by exclusive creation.
#include "OutputName.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "CryptTask.h"

namespace {

const QString kMark = QStringLiteral("(decrypted)");

// folder + "/" + base + "." + suffix, without the dot when there is no suffix.
QString joinName(const QString& folder, const QString& base, const QString& suffix) {
    return folder + QLatin1Char('/') + base + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

enum class Reserve { Taken, Reserved, Refused };

Reserve reserve(const QString& path) {
    // O_EXCL: fails on anything there, a dangling link included.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return Reserve::Reserved;
    }
    return errno == EEXIST ? Reserve::Taken : Reserve::Refused;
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
        const Reserve r = reserve(candidate);
        if (r == Reserve::Taken) continue;
        choice.path = candidate;
        choice.outputRenamed = k != 0;
        choice.reserved = r == Reserve::Reserved;
        return choice;
    }
    return choice;
}

void releaseOutputName(CryptTask& task) {
    if (!task.outputReserved) return;
    const QString output = task.outputPath();
    const QFileInfo info(output);
    if (info.isFile() && info.size() == 0) QFile::remove(output);
    task.outputReserved = false;
}
