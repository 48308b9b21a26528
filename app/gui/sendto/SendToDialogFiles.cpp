// The send window's content: the files of the package (choosers, drag and
// drop, remove), the name conflict rule, the send readiness test, the
// limits on title and note, filling the window from a request, and the
// send button's first steps.
#include "SendToDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "ContactModel.h"
#include "MetadataInputWidget.h"
#include "Registry.h"
#include "SendToPrompts.h"
#include "SendToSupport.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "widgets/FileIconProvider.h"

namespace Coregui {

namespace {

// These indexes repeat the ones in SendToDialog.cpp (drop box tab 1, main page 0); both sets
// follow the form and have to change together.
constexpr int kPeopleTab = 0;
constexpr int kFilesDropboxTab = 1;
constexpr int kFilesMainPage = 0;
constexpr int kMetadataPage = 1;
constexpr int kConflictBoxMinWidth = 450;

QString rememberedFolder() { return Core::getLastFolders()->value(QString::fromLatin1(kSendFolderKey)); }

// A remembered folder that is gone stops the chooser before it opens.
bool startFolderUsable(const QString& folder) { return folder.isEmpty() || QFileInfo(folder).isDir(); }

}  // namespace

// Runs at each keystroke through updateSendButton. The contact model is needed even for a drop
// box, while the recipients text counts only with the people tab in front. A note of exactly
// kMaxNoteLength still passes, and titleRefusal judges the title further when the button is
// pressed.
bool SendToDialog::canSend() {
    if (!m_model->currentAccount()) return false;
    if (_filesList->count() == 0) return false;
    if (_subjectEdit->text().isEmpty()) return false;
    if (!m_contactModel) return false;
    if (_recipientsTabWidget->currentIndex() == kPeopleTab &&
        m_contactModel->splitRecipients(_recipientsMulti->toPlainText()).isEmpty())
        return false;
    return _noteEdit->toPlainText().size() <= kMaxNoteLength;
}

// Compares with the files already in the model. A batch not yet handed over must be compared by
// the caller, as on__addBtn_clicked does.
bool SendToDialog::canAddFile(const QString& path) const { return m_model->acceptsFile(path); }

void SendToDialog::appendFileItem(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    // Files of one kind share their icon: a drop of thousands asks the
    // provider once per kind, not once per file.
    const QString kind = info.isDir() ? QStringLiteral("/") : info.suffix();
    // The key is the part after the last dot: "a.pdf" and "b.pdf" share one icon, and files
    // without a suffix share the empty key. "/" cannot be a suffix, so folders never mix with
    // files.
    auto cached = m_icons.constFind(kind);
    if (cached == m_icons.constEnd()) cached = m_icons.insert(kind, Tav::Gui::FileIconProvider().icon(info));
    // The list owns the item. Its text is the native path, and on__removeBtn_clicked hands that
    // text to the model to remove the file, so it must not be shortened for display.
    _filesList->addItem(new QListWidgetItem(cached.value(), native));
}

void SendToDialog::showWarning(const QString& text) { sendToPrompts().showError(text, this); }

void SendToDialog::showNameConflicts(const QStringList& conflicts) {
    if (conflicts.isEmpty()) return;
    // The box lives on the stack and takes its children with it, so runConflictBox has to be done
    // with it when it returns.
    QDialog box(this);
    box.setObjectName(QStringLiteral("nameConflictBox"));
    box.setWindowFlags((box.windowFlags() | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                       ~Qt::WindowContextHelpButtonHint);
    box.setWindowIcon(windowIcon());
    box.setWindowTitle(QString::fromStdString(TVLOCAL::format("Name Conflicts - ")) + QApplication::applicationName());
    box.setMinimumWidth(kConflictBoxMinWidth);
    auto* layout = new QVBoxLayout(&box);
    auto* text = new QPlainTextEdit(&box);
    text->setObjectName(QStringLiteral("conflictText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setPlainText(duplicateNamesText(conflicts));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    sendToPrompts().runConflictBox(&box);
}

void SendToDialog::on__addBtn_clicked() {
    QString start = rememberedFolder();
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!startFolderUsable(start)) return;
    const QStringList chosen =
        sendToPrompts().chooseFiles(QString::fromStdString(TVLOCAL::format("Select files")), start, this);
    QStringList accepted;
    QStringList conflicts;
    for (const QString& path : chosen) {
        const QString native = QDir::toNativeSeparators(path);
        // The package grows with each accepted file, so two chosen files of
        // one name add the first only.
        if (canAddFile(native) && !std::any_of(accepted.begin(), accepted.end(), [&native](const QString& a) {
                return Tav::Core::Utils::lastPathComponent(a) == Tav::Core::Utils::lastPathComponent(native);
            })) {
            appendFileItem(native);
            accepted << native;
        } else {
            conflicts << native;
        }
    }
    // The model gets the batch after the loop, which is why the loop also compares the paths
    // accepted so far. The conflict box comes last, when list and button are up to date.
    m_model->addFiles(accepted);
    if (!accepted.isEmpty()) _filesList->scrollToBottom();
    updateSendButton();
    showNameConflicts(conflicts);
}

void SendToDialog::on__addFolderBtn_clicked() {
    QString start = rememberedFolder();
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!startFolderUsable(start)) return;
    const QString path =
        sendToPrompts().chooseFolder(QString::fromStdString(TVLOCAL::format("Select folder")), start, this);
    if (path.isEmpty()) return;
    const QString native = QDir::toNativeSeparators(path);
    // The parent is remembered, so the next chooser opens beside the chosen folder:
    // "/data/out/maps" stores "/data/out". This happens even when the folder is then refused for
    // its name.
    Core::getLastFolders()->insert(QString::fromLatin1(kSendFolderKey), QFileInfo(path).absolutePath());
    if (canAddFile(native)) {
        appendFileItem(native);
        _filesList->scrollToBottom();
        m_model->addFile(native);
        updateSendButton();
    } else {
        showNameConflicts(QStringList{native});
    }
}

void SendToDialog::on__removeBtn_clicked() {
    const QList<QListWidgetItem*> selected = _filesList->selectedItems();
    // The model is updated first, while the items still hold their paths. Deleting a list item
    // also takes it out of the list.
    for (QListWidgetItem* item : selected) m_model->removeFile(item->text());
    qDeleteAll(selected);
    updateSendButton();
}

void SendToDialog::on__filesList_itemSelectionChanged() {
    _removeBtn->setEnabled(!_filesList->selectedItems().isEmpty());
}

void SendToDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // Remote items copied out of the program's own file-manager folders come
    // as the copy-hook folder; they are not local files.
    const QString hook = copyHookFolder(m_temporaryFolder);
    // One URL inside the copy-hook folder refuses the whole drag. toLocalFile is empty for
    // anything but a file URL, so the second test looks at the URL without its scheme: "x:/tmp/a"
    // is judged as "/tmp/a".
    for (const QUrl& url : event->mimeData()->urls()) {
        if (isInsideFolder(url.toLocalFile(), hook) ||
            isInsideFolder(url.toString(QUrl::RemoveScheme | QUrl::PreferLocalFile), hook)) {
            event->ignore();
            return;
        }
    }
    event->acceptProposedAction();
    setCursor(Qt::DragCopyCursor);
}

void SendToDialog::dragMoveEvent(QDragMoveEvent* event) { event->accept(); }

void SendToDialog::dropEvent(QDropEvent* event) {
    setCursor(Qt::ArrowCursor);
    QList<QUrl> urls = event->mimeData()->urls();
    // Sorting makes the result independent of the source's order. Of "/a/x.txt" and "/b/x.txt" the
    // first is added and the second becomes a conflict.
    std::sort(urls.begin(), urls.end());
    const QString hook = copyHookFolder(m_temporaryFolder);
    // A drop that never passed the enter test is judged the same way.
    for (const QUrl& url : urls) {
        // Tested in a loop of its own before anything is added, so a refused drop leaves the
        // package unchanged.
        if (isInsideFolder(url.toLocalFile(), hook)) {
            event->ignore();
            return;
        }
    }
    QStringList conflicts;
    bool added = false;
    _filesList->setUpdatesEnabled(false);
    for (const QUrl& url : urls) {
        const QString local = url.toLocalFile();
        // A URL that is no local file has no path to add and is passed over without counting as a
        // conflict.
        if (local.isEmpty()) continue;
        const QString native = QDir::toNativeSeparators(local);
        if (!canAddFile(native)) {
            conflicts << native;
            continue;
        }
        appendFileItem(native);
        // Unlike in on__addBtn_clicked, each file goes into the model at once, so canAddFile
        // already sees the earlier files of this drop.
        m_model->addFile(native);
        added = true;
    }
    _filesList->setUpdatesEnabled(true);
    if (added) {
        event->acceptProposedAction();
        _filesList->scrollToBottom();
    }
    updateSendButton();
    showNameConflicts(conflicts);
}

void SendToDialog::on__subjectEdit_textChanged() { updateSendButton(); }

void SendToDialog::on__recipientsMulti_textChanged() { updateSendButton(); }

void SendToDialog::on__noteEdit_textChanged() {
    QString note = _noteEdit->toPlainText();
    // Per keystroke: trace only, so a normal log does not fill with it.
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("NOTE length is: %1").arg(note.size()));
    const QString warning = cutNote(&note);
    if (!warning.isEmpty()) {
        // setPlainText raises textChanged, so this slot runs again inside the call with the
        // shortened note. It relies on cutNote giving no warning for a note it has already cut.
        _noteEdit->setPlainText(note);
        // Replacing the text puts the cursor at the start; it goes to the end so that typing
        // continues there.
        QTextCursor cursor = _noteEdit->textCursor();
        cursor.movePosition(QTextCursor::End);
        _noteEdit->setTextCursor(cursor);
        showWarning(warning);
    }
    updateSendButton();
}

void SendToDialog::setSendRequest(QSharedPointer<Core::CrateoSendRequest> request) {
    _filesList->clear();
    m_request = request;
    // The model takes the request first, because the account, the accepted files and the refused
    // ones are read from it below.
    m_model->setRequest(request);
    if (m_model->currentAccount())
        setWindowTitle(m_model->currentAccount()->name() + QStringLiteral(" - ") + windowTitle());
    else if (m_model->missingAccountId().isEmpty())
        loadAccounts();
    // A request for an account that is not there gets no other one: the
    // window refuses it when it would be shown.
    const QStringList files = m_model->files();
    for (const QString& path : files) appendFileItem(path);
    const QString title = defaultPackageTitle(files);
    // A title already typed is kept; one of blanks counts as none. The cursor at 0 shows the
    // beginning of a long title.
    if (_subjectEdit->text().trimmed().isEmpty()) {
        _subjectEdit->setText(title);
        _subjectEdit->setCursorPosition(0);
    }
    updateSendButton();
    showNameConflicts(m_model->refusedFiles());
}

void SendToDialog::on__sendBtn_clicked() {
    if (m_submitting) return;
    // With a form still to fill, the press only leads to the second page; the next press finds
    // kMetadataPage and goes on. The title is not tested before that.
    if (_stackedWidget->currentIndex() == kFilesMainPage && _recipientsTabWidget->currentIndex() == kFilesDropboxTab &&
        m_model->currentDropboxHasMetadataForm()) {
        _stackedWidget->setCurrentIndex(kMetadataPage);
        _backBtn->show();
        _addBtn->hide();
        _addFolderBtn->hide();
        _removeBtn->hide();
        setSendButtonToSend();
        return;
    }
    const QString refusal = titleRefusal(_subjectEdit->text());
    if (!refusal.isEmpty()) {
        showWarning(refusal);
        return;
    }
    QString passphrase;
    // The prompt appears only with encryption checked, and dismissing it ends the press with
    // nothing submitted. Without encryption, submit gets an empty passphrase.
    if (_encryptChk->isChecked() && !sendToPrompts().askPassphrase(&passphrase, this)) return;
    submit(passphrase);
}

}  // namespace Coregui
