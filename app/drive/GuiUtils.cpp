// The GUI utilities: boxes, choosers and prompts through one modal seam,
// and the read-only marking of downloaded files.
#include "GuiUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWidget>

#include "AuthenticationWindow.h"
#include "ConfirmationWindow.h"
#include "PassphraseWindow.h"
#include "SelectDialog.h"
#include "WinPreferencesWindow.h"
#include "WindowRegistry.h"
#include "model/CoreServices.h"
#include "qk/FolderBelow.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Coregui {

namespace {

QString localised(const char* key, const QString& arg) {
    return QString::fromStdString(TVLOCAL::format(key, arg.toUtf8().constData()));
}

QString applicationName() {
    const QString display = QCoreApplication::applicationName();
    return display.isEmpty() ? QStringLiteral("TavelaDrive") : display;
}

// What a parent window gets after a box or prompt closed.
void raiseParent(QWidget* parent) {
    if (!parent) return;
    parent->activateWindow();
    parent->raise();
}

// Every write bit of owner, user, group and other.
constexpr QFileDevice::Permissions kWriteBits =
    QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
static_assert(static_cast<int>(kWriteBits) == 0x2222, "the write bits of QFile's permission mask");

}  // namespace

GuiUtils::GuiUtils(QObject* parent) : Core::Utils(parent) {}

GuiUtils::~GuiUtils() = default;

// ---- the seam ----

void GuiUtils::setAnswerer(ModalAnswerer answerer) { m_answerer = std::move(answerer); }

ModalAnswer GuiUtils::runModal(const ModalRequest& request, const std::function<ModalAnswer()>& run) {
    ModalAnswer answer;
    enterModal();
    if (m_answerer) {
        answer = m_answerer(request);
    } else if (run) {
        answer = run();
    } else if (request.dialog) {
        answer.result = request.dialog->exec();
    } else {
        // Nothing can ask the user: the run counts as cancelled.
        answer.result = QDialog::Rejected;
    }
    leaveModal();
    return answer;
}

int GuiUtils::runBox(ModalRequest request) {
    QMessageBox box(static_cast<QMessageBox::Icon>(request.icon), request.title, request.text,
                    static_cast<QMessageBox::StandardButtons>(request.buttons), request.parent,
                    Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    box.setWindowModality(Qt::ApplicationModal);
    if (request.defaultButton) box.setDefaultButton(static_cast<QMessageBox::StandardButton>(request.defaultButton));
    // The box adds title buttons of its own while it is built; these and
    // no others.
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    request.dialog = &box;
    if (!m_answerer) {
        // Bring the box to the front before it runs.
        SetForegroundWindowInternal(static_cast<quintptr>(box.winId()), true);
    }
    const ModalAnswer answer = runModal(request);
    raiseParent(request.parent);
    // A box closed any other way than with one of its buttons gives no
    // button of its own: every caller reads that as a refusal.
    return answer.result;
}

// ---- modal tracking ----

void GuiUtils::enterModal() {
    ++m_modalDepth;
    emit beginModal();
}

void GuiUtils::leaveModal() {
    // An unbalanced leave keeps the depth at 0 and only repeats endModal().
    if (m_modalDepth > 0) --m_modalDepth;
    if (m_modalDepth == 0) emit endModal();
}

bool GuiUtils::isModal() { return m_modalDepth != 0; }

bool GuiUtils::isChoosingFolder() { return m_folderChooserDepth > 0; }

// ---- boxes ----

void GuiUtils::showMessage(const QString& text, QWidget* parent, int icon) {
    ModalRequest request;
    request.kind = ModalRequest::Message;
    request.title = applicationName();
    request.text = text;
    request.icon = icon;
    request.buttons = QMessageBox::Ok;
    request.defaultButton = QMessageBox::Ok;
    request.parent = parent;
    runBox(request);
}

void GuiUtils::showInformation(const QString& text) { showMessage(text, nullptr, QMessageBox::Information); }

void GuiUtils::showMessage(const QString& text) { showInformation(text); }

bool GuiUtils::confirm(const QString& text, QWidget* parent) {
    ModalRequest request;
    request.kind = ModalRequest::Confirm;
    request.title = localised("Confirm - %s", applicationName());
    request.text = text;
    request.icon = QMessageBox::Question;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.defaultButton = QMessageBox::Yes;
    request.parent = parent;
    return runBox(request) == QMessageBox::Yes;
}

bool GuiUtils::confirm(const QString& question) { return confirm(question, nullptr); }

bool GuiUtils::askQuestion(const QString& text) { return confirm(text, nullptr); }

// ---- choosers ----

QString GuiUtils::chooseFolder(const QString& startFolder, QWidget* parent) {
    ++m_folderChooserDepth;
    QString folder = startFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);

    ModalRequest request;
    request.kind = ModalRequest::ChooseFolder;
    request.title = localised("Choose Folder - %s", applicationName());
    request.folder = folder;
    request.parent = parent;
    WinVistaSelectDialog dialog;
    dialog.setTitle(request.title);
    dialog.setStartFolder(folder);
    dialog.setMode(SelectDialog::OPEN_FOLDERS);
    dialog.setMultipleSelection(false);
    dialog.setOwnerTitle(preferencesWindow()->windowTitle());
    request.dialog = &dialog;
    const ModalAnswer answer = runModal(request, [&dialog] {
        ModalAnswer a;
        a.paths = dialog.run();
        a.result = dialog.result();
        return a;
    });
    raiseParent(parent);
    --m_folderChooserDepth;
    if (answer.result != QDialog::Accepted || answer.paths.isEmpty()) return QString();
    return answer.paths.first();
}

static QStringList runSelection(GuiUtils& utils, ModalRequest::Kind kind, int mode, const QString& title,
                                const QString& startFolder, const QString& filter, const QString& fileName,
                                bool multiple) {
    ModalRequest request;
    request.kind = kind;
    request.title = title;
    request.folder = startFolder;
    request.filter = filter;
    request.fileName = fileName;
    request.multiple = multiple;
    // The registry's one selection dialog, set up afresh for each run.
    SelectDialog* dialog = selectDialog();
    dialog->setTitle(title);
    dialog->setStartFolder(startFolder);
    dialog->setFilters(filter);
    dialog->setProposedFileName(fileName);
    dialog->setMultipleSelection(multiple);
    dialog->setMode(mode);
    request.dialog = dialog;
    const ModalAnswer answer = utils.runModal(request, [dialog] {
        ModalAnswer a;
        a.paths = dialog->run();
        a.result = dialog->result();
        return a;
    });
    if (answer.result != QDialog::Accepted) return QStringList();
    // A single-selection chooser gives at most one path.
    if (!multiple && answer.paths.size() > 1) return answer.paths.mid(0, 1);
    return answer.paths;
}

QStringList GuiUtils::selectFiles(const QString& title, const QString& startFolder, const QString& filter,
                                  bool multiple) {
    return runSelection(*this, ModalRequest::SelectFiles, SelectDialog::OPEN_FILES, title, startFolder, filter,
                        QString(), multiple);
}

QStringList GuiUtils::selectFolders(const QString& title, const QString& startFolder, bool multiple) {
    return runSelection(*this, ModalRequest::SelectFolders, SelectDialog::OPEN_FOLDERS, title, startFolder, QString(),
                        QString(), multiple);
}

QStringList GuiUtils::selectFile(const QString& title, const QString& startFolder, const QString& filter,
                                 const QString& fileName) {
    return runSelection(*this, ModalRequest::SelectFiles, SelectDialog::SAVE_FILE, title, startFolder, filter, fileName,
                        false);
}

// ---- prompts ----

bool GuiUtils::askCredentials(const QString& host, QString& user, QString& password, bool& remember) {
    ModalRequest request;
    request.kind = ModalRequest::Credentials;
    request.host = host;
    request.user = user;
    AuthenticationWindow window(activityWindowWidget());
    window.setCredentials(host, user, password);
    request.dialog = &window;
    const ModalAnswer answer = runModal(request, [&window] {
        ModalAnswer a;
        a.result = window.run();
        a.user = window.userName();
        a.password = window.password();
        a.remember = window.remember();
        return a;
    });
    if (answer.result != QDialog::Accepted) return false;
    user = answer.user;
    password = answer.password;
    remember = answer.remember;
    return true;
}

bool GuiUtils::askPassphrase(bool upload, QString& passphrase, QWidget* parent) {
    ModalRequest request;
    request.kind = ModalRequest::Passphrase;
    request.upload = upload;
    request.parent = parent;
    PassphraseWindow window(parent);
    window.setUpload(upload);
    request.dialog = &window;
    const ModalAnswer answer = runModal(request, [&window] {
        ModalAnswer a;
        a.result = window.run();
        a.passphrase = window.passphrase();
        return a;
    });
    raiseParent(parent);
    if (answer.result != QDialog::Accepted) return false;
    passphrase = answer.passphrase;
    return true;
}

int GuiUtils::confirmConnection(const QString& host, bool restricted, bool& remember, QWidget* parent) {
    ModalRequest request;
    request.kind = ModalRequest::Connection;
    request.host = host;
    request.restricted = restricted;
    request.parent = parent;
    ConfirmationWindow window(parent);
    window.setHost(host, restricted);
    request.dialog = &window;
    const ModalAnswer answer = runModal(request, [&window] {
        ModalAnswer a;
        window.run();
        // The prompt's own code: 0 allow, 1 deny.
        a.result = window.outcome();
        a.remember = window.remember();
        return a;
    });
    raiseParent(parent);
    remember = answer.remember;
    return answer.result;
}

// ---- windows ----

void GuiUtils::showWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->activateWindow();
    window->raise();
    SetForegroundWindowInternal(static_cast<quintptr>(window->winId()), true);
}

// ---- read-only marking ----

bool clearWritePermissions(const QString& path) {
    QFile file(path);
    if (!file.exists()) return false;
    return file.setPermissions(file.permissions() & ~kWriteBits);
}

int markFilesReadOnly(const QString& root, const QStringList& relativePaths) {
    if (root.isEmpty()) {
        Core::logError(QStringLiteral("markFilesReadOnly: no destination root; nothing marked."));
        return 0;
    }
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString rootPrefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    int changed = 0;
    for (const QString& relative : relativePaths) {
        // Outside input (the transfer's paths): only files that stay inside
        // the destination once joined and cleaned are touched.
        if (relative.isEmpty() || QDir::isAbsolutePath(relative)) {
            Core::logWarning(QStringLiteral("markFilesReadOnly: skipped path outside %1: %2").arg(cleanRoot, relative));
            continue;
        }
        const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relative);
        if (!joined.startsWith(rootPrefix)) {
            Core::logWarning(QStringLiteral("markFilesReadOnly: skipped path outside %1: %2").arg(cleanRoot, relative));
            continue;
        }
        // A link, as the file or as a folder on its way (there from the
        // start or made since), could lead the change out of the
        // destination: the file is reached below the root without leaving
        // it, and a link as the file itself is not followed.
        QByteArray name;
        const int folder = Tav::Core::openFolderBelow(cleanRoot, joined, &name);
        int fd = -1;
        int err = errno;
        if (folder >= 0) {
            fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            err = errno;
            ::close(folder);
        }
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd < 0 && (err == ELOOP || err == EXDEV))
                Core::logWarning(QStringLiteral("markFilesReadOnly: skipped link %1").arg(joined));
            if (fd >= 0) ::close(fd);
            continue;
        }
        if (fchmod(fd, st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) & 07777) == 0)
            ++changed;
        else
            Core::logWarning(QStringLiteral("markFilesReadOnly: could not change %1").arg(joined));
        ::close(fd);
    }
    return changed;
}

bool startGdiplus() { return true; }

bool isAeroEnabled() { return false; }

}  // namespace Coregui

#include "moc_GuiUtils.cpp"
