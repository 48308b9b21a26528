#include "SelectDialog.h"

namespace Coregui {

SelectDialog::SelectDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("SelectDialog"));
    setOption(QFileDialog::DontUseNativeDialog, true);
}

void SelectDialog::setTitle(const QString& title) { setWindowTitle(title); }

void SelectDialog::setStartFolder(const QString& folder) {
    m_startFolder = folder;
    setDirectory(folder);
}

void SelectDialog::setFilterText(const QString& filter) { setNameFilter(filter); }

void SelectDialog::setProposedFileName(const QString& name) { m_proposedName = name; }

void SelectDialog::setMultipleSelection(bool multiple) { m_multiple = multiple; }

void SelectDialog::setMode(int mode) { m_mode = (mode == OPEN_FOLDERS || mode == SAVE_FILE) ? mode : OPEN_FILES; }

QStringList SelectDialog::run() {
    switch (m_mode) {
    case OPEN_FOLDERS:
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case SAVE_FILE:
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        selectFile(m_proposedName);
        break;
    default:
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(m_multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    }
    if (exec() != QDialog::Accepted) return QStringList();
    QStringList chosen = selectedFiles();
    // A folder chooser in single selection answers one folder.
    if (!m_multiple && chosen.size() > 1) chosen = chosen.mid(0, 1);
    return chosen;
}

WinVistaSelectDialog::WinVistaSelectDialog(QWidget* parent) : SelectDialog(parent) {
    setObjectName(QStringLiteral("WinVistaSelectDialog"));
}

}  // namespace Coregui
