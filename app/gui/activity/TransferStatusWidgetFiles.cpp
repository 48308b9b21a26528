// The transfer row's work on files: the deletion of an upload's sources and
// the decryption tool for a finished download with encrypted files.
#include <QApplication>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QtConcurrent>

#include "Application.h"
#include "ConfirmDeleteSourceDialog.h"
#include "Registry.h"
#include "Settings.h"
#include "TransferRowTexts.h"
#include "TransferStatusWidget.h"
#include "TransferTables.h"
#include "TransferTexts.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "model/Utils.h"
#include "qk/Utils.h"

namespace Coregui {

namespace {

constexpr int kStartWaitMs = 3000;
constexpr int kRemoveModeComplete = 1;
const QString kFileListOption = QStringLiteral("-file-list");

}  // namespace

void TransferStatusWidget::showDeleteButton(bool visible) {
    const bool show = visible && isValid() && Core::Settings::getTransfersDeleteSourceEnabled() &&
                      m_transfer->isUpload() && m_transfer->properties()->transferMode() != QLatin1String("node");
    _deleteBtn->setVisible(show);
}

void TransferStatusWidget::setDeleteEnabledByState() {
    const QString s = state();
    using namespace Core::TaskState;
    bool enabled =
        !(m_transfer->properties()->deleteUploadFilesOnComplete() || s == Failed || s == Stopped || s == Stopping);
    if (enabled && s == Finished && !m_transfer->transferredFilesExist()) enabled = false;
    _deleteBtn->setEnabled(enabled);
}

void TransferStatusWidget::onDeleteTriggered() {
    if (!isValid() || !Core::Settings::getTransfersDeleteSourceEnabled()) return;
    const auto properties = m_transfer->properties();
    bool deleteNow = true;
    if (Core::Settings::getTransfersPromptOnDeleteSource()) {
        ConfirmDeleteSourceDialog dialog;
        const bool yes = dialog.exec() == QDialog::Accepted;
        properties->setDeleteUploadFilesOnComplete(yes);
        Core::Settings::setTransfersPromptOnDeleteSource(nextPromptOnDeleteSource(yes, dialog.promptAgain()));
        if (const auto settings = Core::getSettings()) settings->store();
        if (yes) disableDeleteButton();
        deleteNow = yes;
    } else {
        disableDeleteButton();
        properties->setDeleteUploadFilesOnComplete(true);
    }
    // An upload still under way deletes its sources itself when it ends.
    if (deleteNow && state() == Core::TaskState::Finished && !m_transfer->deleteSourceFiles()) {
        if (const auto utils = Core::getUtils())
            utils->showMessage(
                localText("Could not delete sources for transfer: %s.\nThe file(s) may be in use or "
                          "you do not have permission.",
                          redactedText(m_transfer->displayName())));
        properties->setDeleteUploadFilesOnComplete(false);
    }
    resetButtons();
}

// ---- the encryption check ----

void TransferStatusWidget::startEncryptionCheck() {
    if (m_noConnections || !m_transfer->isDownload() || !m_decryptEnabled ||
        Core::Settings::getTransfersRemoveMode() == kRemoveModeComplete)
        return;
    // The list is made here, on the transfer's thread: a pooled task that
    // waited for this thread would hold a thread of the pool this thread
    // itself may be waiting for (an image conversion does).
    const QStringList files = m_transfer->encryptionCheckFiles();
    m_encryptWatcher.setFuture(
        QtConcurrent::run([files]() { return Tav::Core::Utils::containsEncryptedFiles(files); }));
}

void TransferStatusWidget::onEncryptCheckFinished() {
    if (m_encryptWatcher.isCanceled()) return;
    const bool encrypted = m_encryptWatcher.future().result();
    if (encrypted && m_decryptEnabled) {
        _decryptBtn->setText(RowTexts::shared().unlockEncrypted);
        showDecryptPage();
    } else {
        showProgressPage();
    }
}

void TransferStatusWidget::showProgressPage() { _progressStack->setCurrentWidget(_progressPage); }

void TransferStatusWidget::showDecryptPage() { _progressStack->setCurrentWidget(_decryptPage); }

// ---- the decryption tool ----

void TransferStatusWidget::onDecryptClick() {
    if (!isValid()) return;
    Core::logInfo(QStringLiteral("Decryption Link clicked %1").arg(redactedText(m_transfer->localPath())));
    // One tool per row: a second click while it runs would start another
    // on the same files.
    if (m_crypt || m_cryptRunning) {
        Core::logWarning(QStringLiteral("  ....already running.  Abort."));
        return;
    }
    const QString list = m_transfer->destinationsFilePath();
    if (!QFileInfo::exists(list) && !m_transfer->writeDestinationsFile()) {
        Core::logError(QStringLiteral("Could not write out destinations file"));
        return;
    }
    Core::Application* app = Core::Application::instance();
    const QString program = app ? app->cryptToolPath() : QString();

    // The tool belongs to the window around the row (the activity window),
    // so it outlives a row that goes meanwhile.
    QObject* owner = window() != this ? static_cast<QObject*>(window()) : QCoreApplication::instance();
    auto* process = new QProcess(owner);
    m_crypt = process;
    connect(process, &QProcess::started, this, &TransferStatusWidget::onCryptGuiStarted);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &TransferStatusWidget::onCryptGuiFinished);
    // Nobody reads the tool's output; unread pipes would fill up.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    const QStringList arguments{kFileListOption, list};
    Core::logInfo(QStringLiteral("Spawn: %1 ").arg(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))));
    process->start(program, arguments);
    if (!process->waitForStarted(kStartWaitMs)) {
        const QString error = process->errorString();
        process->disconnect();
        process->close();
        process->deleteLater();
        Core::logError(QStringLiteral("Tavela Crypt could not be started %1").arg(error));
        // The offer stays, so the user can try again.
        _decryptBtn->setText(RowTexts::shared().unlockEncrypted);
        _decryptBtn->setEnabled(true);
        emit launchedCrypt(m_crypt);
        return;
    }
    emit launchedCrypt(m_crypt);
    m_cryptRunning = true;
}

void TransferStatusWidget::onCryptGuiStarted() {
    if (!m_decryptEnabled) return;
    Core::logDebug(QStringLiteral("TransferStatusWidget::onCryptGuiStarted()"));
    _decryptBtn->setText(RowTexts::shared().decryptionInProgress);
    _decryptBtn->setCursor(Qt::ArrowCursor);
    _decryptBtn->setEnabled(false);
    _decryptBtn->setStyleSheet(
        QStringLiteral("QPushButton{border-radius: 0px; border: none; color : purple; text-decoration:underline}"));
}

void TransferStatusWidget::onCryptGuiFinished(int exitCode, QProcess::ExitStatus status) {
    Core::logDebug(QStringLiteral("TransferStatusWidget::onCryptGuiFinshed(%1,%2)").arg(exitCode).arg(int(status)));
    _decryptBtn->setEnabled(true);
    _decryptBtn->setCursor(Qt::PointingHandCursor);
    const bool ok = exitCode == 0 && status == QProcess::NormalExit;
    _decryptBtn->setText(ok ? RowTexts::shared().decryptionFinished : RowTexts::shared().unlockEncrypted);
    m_cryptRunning = false;
    if (m_crypt) {
        m_crypt->deleteLater();
        m_crypt.clear();
    }
}

}  // namespace Coregui
