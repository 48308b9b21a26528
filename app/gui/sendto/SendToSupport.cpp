// The send window's plain rules and texts.
#include "SendToSupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QWidget>

#include <mutex>

#include "plat_shellsvc.h"
#include "qk/Localisation.h"
#include "qk/QkHttpResponse.h"
#include "qk/Utils.h"

namespace Coregui {

const char* const kSendFolderKey = "crateo";
const char* const kFilesOrgKey = "ORG";
const char* const kFilesClientIdKey = "CLIENT_ID";
const char* const kPaneBackgroundStyle = "background:#EEEEEE";

namespace {

constexpr int kStatusBadRequest = 400;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusNotAcceptable = 406;
constexpr int kStatusDropped = 0;
constexpr size_t kTempPathMax = 4096;
const char kCopyHookName[] = "CopyHook";

// This lock and the query slot below are function-local statics, so they are built on first use
// and are ready even for a caller that runs during another file's static initialisation.
std::mutex& queryLock() {
    static std::mutex lock;
    return lock;
}
std::function<bool()>& compositionQuery() {
    static std::function<bool()> query;
    return query;
}

}  // namespace

QString defaultPackageTitle(const QStringList& paths) {
    if (paths.isEmpty()) return QString();
    // The path is trimmed, then reduced to its last component, then cut at a NUL. Three paths
    // starting with "/a/x.pdf" give "x.pdf (+ 2)". If the first name comes out empty, the title is
    // empty too, without a count.
    const QString first = Tav::Core::Utils::truncateAtNul(Tav::Core::Utils::lastPathComponent(paths.first().trimmed()));
    if (paths.size() > 1 && !first.isEmpty()) return QStringLiteral("%1 (+ %2)").arg(first).arg(paths.size() - 1);
    return first;
}

QString duplicateNamesText(const QStringList& paths) {
    QString text =
        QString::fromStdString(TVLOCAL::format("The following were not added because the same name exists:\n\n"));
    for (const QString& path : paths) text += QDir::toNativeSeparators(path) + QLatin1Char('\n');
    return text;
}

QString cutNote(QString* note) {
    // Exactly 8000 characters pass untouched. With 8001 the caller's own string is shortened to
    // 8000 and the warning is returned. A null note counts as nothing to cut.
    if (!note || note->size() <= kMaxNoteLength) return QString();
    note->truncate(kMaxNoteLength);
    return QString::fromStdString(TVLOCAL::format("The note is cut to fit the maximum length of %d.", kMaxNoteLength));
}

QString titleRefusal(const QString& title) {
    // The set searched here and the list shown in the message are separate strings, so a change to
    // one needs the same change in the other.
    static const QString forbidden = QStringLiteral("/*?:\"<>|\n\r\\");
    for (const QChar c : title) {
        if (forbidden.contains(c))
            return QString::fromStdString(TVLOCAL::format(
                "The title cannot contain any of the following characters: %s", "/*?:\"<>|\\ or newline"));
    }
    return QString();
}

QString sendErrorText(int httpStatus, const QByteArray& body, const QString& message) {
    // Only this status reads the body, and the exception's message is not used for it. A body of
    // package, error and text elements holding "Too big" ends up as "Failed to send package: Too
    // big".
    if (httpStatus == kStatusBadRequest) {
        QDomDocument document;
        QString parseError;
        if (!document.setContent(body, &parseError))
            return QString::fromStdString(
                TVLOCAL::format("Failed to send package. Could not parse error message from server."));
        const QDomElement root = document.documentElement();
        // In QDom, asking a null element for a child gives another null element, so a missing
        // error element needs no check of its own: the null test on the text below catches it.
        const QDomElement text =
            root.firstChildElement(QStringLiteral("error")).firstChildElement(QStringLiteral("text"));
        if (root.isNull() || root.tagName() != QLatin1String("package") || text.isNull())
            return QString::fromStdString(
                TVLOCAL::format("Failed to send package. Could not parse error message from server."));
        return QString::fromStdString(TVLOCAL::format("Failed to send package: ")) + text.text();
    }
    if (httpStatus == kStatusUnauthorized || httpStatus == kStatusNotAcceptable)
        return QStringLiteral(
            "Server error. Failed to send package:\nPlease make sure account is active and credentials are correct.");
    if (httpStatus == kStatusDropped)
        return QString::fromStdString(TVLOCAL::format("Server error. Failed to send package:\n")) + message;
    const QString phrase = Qk::Net::Http::reasonPhrase(httpStatus);
    // A status without a known phrase drops the ". " as well, so the message follows the prefix
    // directly.
    return QString::fromStdString(TVLOCAL::format("Server error. Failed to send package: ")) + phrase +
           (phrase.isEmpty() ? QString() : QStringLiteral(". ")) + message;
}

// The id is looked for anywhere in the path, so a folder below one that carries it is refused too.
bool guardRefuses(const QString& folder) { return folder.contains(QLatin1String(PLAT_SHELL_ROOT_ID)); }

QString copyHookFolder(const QString& temporary) {
    QString base = temporary;
    if (base.isEmpty()) {
        char temp[kTempPathMax];
        // Zero means success. A failure returns the same empty string as a missing folder, so
        // callers have one case to handle.
        if (plat_shell_temp_dir(temp, sizeof temp) != 0) return QString();
        base = QString::fromUtf8(temp);
    }
    const QString folder = QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(PLAT_SHELL_COPY_FOLDER) +
                                           QLatin1Char('/') + QLatin1String(kCopyHookName));
    // A plain file of that name also gives an empty result.
    return QFileInfo(folder).isDir() ? folder : QString();
}

bool isInsideFolder(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty()) return false;
    // Cleaning works on the text alone: "/a/b/../c" becomes "/a/c", but symbolic links are not
    // resolved and the comparison stays case-sensitive.
    const QString p = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const QString f = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // The added slash keeps "/a/bc" from counting as inside "/a/b".
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

void applyPaneBackground(QWidget* widget) {
    if (widget && isCompositionEnabled()) widget->setStyleSheet(QString::fromLatin1(kPaneBackgroundStyle));
}

void setCompositionQuery(std::function<bool()> query) {
    std::lock_guard<std::mutex> hold(queryLock());
    compositionQuery() = std::move(query);
}

bool isCompositionEnabled() {
    std::function<bool()> query;
    {
        std::lock_guard<std::mutex> hold(queryLock());
        // The query is copied under the lock and called after its release. Called with the lock
        // held, a query that itself reached setCompositionQuery would deadlock, since std::mutex
        // is not recursive.
        query = compositionQuery();
    }
    return query ? query() : false;
}

}  // namespace Coregui
