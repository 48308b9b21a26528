// The download destination dialog (see DownloadDlg.h).
#include "DownloadDlg.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "qk/Localisation.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

// One dialog unit of the template's font, in pixels, across and down.
constexpr int kUnitX = 2;
constexpr int kUnitY = 2;

struct DownloadSeams {
    std::mutex mutex;
    DownloadDlg::ModalRunner runner;
    DownloadDlg::FolderPicker picker;
};

DownloadSeams& downloadSeams() {
    static DownloadSeams s;
    return s;
}

// A text of the dialog in the user's language (the English text is the key).
QString downloadLocalised(const char* text) {
    return QString::fromStdString(TVLOCAL::localisation_table_instance().lookup(text));
}

void place(QWidget* control, int id, int x, int y, int cx, int cy) {
    control->setObjectName(QString::number(id));
    control->setGeometry(x * kUnitX, y * kUnitY, cx * kUnitX, cy * kUnitY);
}

std::string platformPicker(QWidget* owner, const std::string& title, const std::string& startFolder) {
    QFileDialog picker(owner, QString::fromStdString(title), QString::fromStdString(startFolder));
    picker.setOption(QFileDialog::DontUseNativeDialog, true);
    picker.setOption(QFileDialog::ShowDirsOnly, true);
    picker.setFileMode(QFileDialog::Directory);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return {};
    return picker.selectedFiles().front().toStdString();
}

}  // namespace

void DownloadDlg::setModalRunner(ModalRunner runner) {
    std::lock_guard<std::mutex> guard(downloadSeams().mutex);
    downloadSeams().runner = std::move(runner);
}

void DownloadDlg::setFolderPicker(FolderPicker picker) {
    std::lock_guard<std::mutex> guard(downloadSeams().mutex);
    downloadSeams().picker = std::move(picker);
}

// Shown as the system names it: a "\" is a character of a name here, so a
// "\" shown for each "/" could not be read back into the same folder.
void DownloadDlg::setPath(const std::string& folder) { m_path = folder; }

std::string DownloadDlg::run() {
    if (!qApp) {
        // Taken as the proposed folder.
        tv_log_err("Failed to create DownloadDlg");
        return m_path;
    }
    DownloadDialogWidget dialog(*this, QApplication::activeWindow());
    ModalRunner runner;
    {
        std::lock_guard<std::mutex> guard(downloadSeams().mutex);
        runner = downloadSeams().runner;
    }
    int result = QDialog::Rejected;
    if (runner) {
        dialog.show();
        runner(&dialog);
        result = dialog.result();
    } else {
        result = dialog.exec();
    }
    return result == QDialog::Accepted ? m_path : std::string();
}

DownloadDialogWidget::DownloadDialogWidget(DownloadDlg& owner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint), m_owner(owner) {
    setObjectName(QString::number(DownloadDlg::kDialogId));
    setModal(true);
    setFixedSize(309 * kUnitX, 67 * kUnitY);
    setWindowTitle(downloadLocalised("Tavela Didez - Download destination"));

    auto* label = new QLabel(downloadLocalised("Download files to:"), this);
    place(label, DownloadDlg::kLabel, 7, 7, 285, 12);
    m_field = new QLineEdit(QString::fromStdString(owner.m_path), this);
    place(m_field, DownloadDlg::kFolderField, 7, 21, 241, 14);
    // Completion from the file system, as the user types.
    auto* folders = new QFileSystemModel(this);
    folders->setRootPath(QString());
    m_field->setCompleter(new QCompleter(folders, this));
    auto* browseButton = new QPushButton(downloadLocalised("Browse"), this);
    place(browseButton, DownloadDlg::kBrowseButton, 252, 21, 50, 14);
    browseButton->setAutoDefault(false);
    m_ask = new QCheckBox(downloadLocalised("Ask me every time"), this);
    place(m_ask, DownloadDlg::kAskCheckBox, 11, 49, 75, 10);
    m_ask->setChecked(owner.m_askEveryTime);
    auto* download = new QPushButton(downloadLocalised("Download"), this);
    place(download, DownloadDlg::kDownloadButton, 194, 46, 54, 14);
    download->setDefault(true);
    auto* cancel = new QPushButton(downloadLocalised("Cancel"), this);
    place(cancel, DownloadDlg::kCancelButton, 252, 46, 50, 14);
    cancel->setAutoDefault(false);

    connect(browseButton, &QPushButton::clicked, this, &DownloadDialogWidget::browse);
    connect(download, &QPushButton::clicked, this, &DownloadDialogWidget::accept);
    connect(cancel, &QPushButton::clicked, this, &DownloadDialogWidget::reject);

    // Centred over the owner, or on the screen's work area, and kept inside it.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    QRect frame(QPoint(), size());
    frame.moveCenter(parent && parent->isVisible() && !parent->isMinimized() ? parent->geometry().center()
                                                                             : area.center());
    if (area.isValid()) {
        frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width())));
        frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height())));
    }
    move(frame.topLeft());
    download->setFocus();
}

void DownloadDialogWidget::accept() {
    const QString text = m_field->text();
    const QFileInfo folder(text);
    // Only an existing folder closes the dialog; anything else is said and
    // can be corrected.
    if (text.isEmpty() || !folder.isDir()) {
        MessageBoxW(nullptr, downloadLocalised("Invalid path is specified. ").toStdU16String().c_str(),
                    downloadLocalised("Error").toStdU16String().c_str(), MB_OK);
        return;
    }
    m_owner.m_path = folder.filePath().toStdString();
    m_owner.m_askEveryTime = m_ask->isChecked();
    QDialog::accept();
}

void DownloadDialogWidget::browse() {
    DownloadDlg::FolderPicker picker;
    {
        std::lock_guard<std::mutex> guard(downloadSeams().mutex);
        picker = downloadSeams().picker;
    }
    if (!picker) picker = platformPicker;
    // The picker starts in the folder the dialog was opened with, not in
    // what was typed since.
    const QString start = QString::fromStdString(m_owner.m_path);
    const std::string chosen = picker(this, downloadLocalised("Select folder").toStdString(), start.toStdString());
    if (!chosen.empty()) m_field->setText(QString::fromStdString(chosen));
}

DownloadFolderPrompt::Answer DownloadDlgPrompt::ask(const std::string& proposedFolder) {
    DownloadDlg dialog;
    dialog.setPath(proposedFolder);
    Answer answer;
    answer.folder = dialog.run();
    answer.askEveryTime = dialog.askEveryTime();
    return answer;
}

}  // namespace Didez

#include "moc_DownloadDlg.cpp"
