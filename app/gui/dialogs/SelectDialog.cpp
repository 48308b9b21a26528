/*
 * Turns Qt's own file dialog into a chooser for opening files, opening folders or saving a file.
 * The mode, the file types, the proposed name and the multiple flag are only stored when set;
 * run() translates them into Qt options just before it shows the dialog, so they have to be set
 * before it. File types arrive as JSON, are parsed by SelectionRules and become name filter lines
 * in nameFiltersForRun. The look-up of the foreground window affects nothing but the log.
 */
#include "SelectDialog.h"

#include <QApplication>

#include "GuiShow.h"
#include "model/CoreServices.h"

namespace Coregui {

SelectDialog::SelectDialog(QWidget* parent) : QFileDialog(parent) {
    addCloseKey(this);
    setObjectName(QStringLiteral("SelectDialog"));
    setOption(QFileDialog::DontUseNativeDialog, true);
}

void SelectDialog::setTitle(const QString& title) { setWindowTitle(title); }

void SelectDialog::setStartFolder(const QString& folder) {
    // m_startFolder keeps the folder as it was given, while the dialog's own directory moves along
    // as the user browses.
    m_startFolder = folder;
    setDirectory(folder);
}

void SelectDialog::setFilterText(const QString& filter) { setNameFilter(filter); }

void SelectDialog::setFilters(const QString& json) { m_filters = SelectionRules::parseFilters(json); }

namespace {

// One source serves all choosers, because the setter is static. An empty function means that the
// active window's class is used.
std::function<QString()>& foregroundClassSource() {
    static std::function<QString()> source;
    return source;
}

QString foregroundClassName() {
    // A set source wins over the active window. Without one, and with no window of this program
    // active, the name is empty.
    if (foregroundClassSource()) return foregroundClassSource()();
    const QWidget* active = QApplication::activeWindow();
    return active ? QString::fromLatin1(active->metaObject()->className()) : QString();
}

// One line of the chooser's list: "Documents (*.pdf *.doc)".
QString nameFilter(const SelectFilter& filter) {
    // The pattern's semicolons become spaces, the separator Qt documents inside the brackets:
    // "*.pdf;*.doc" turns into "*.pdf *.doc".
    QString patterns = SelectionRules::filterPattern(filter);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QStringLiteral("%1 (%2)").arg(filter.name, patterns);
}

}  // namespace

void SelectDialog::setForegroundClassSource(std::function<QString()> source) {
    foregroundClassSource() = std::move(source);
}

bool SelectDialog::browserInFront() {
    const QString className = foregroundClassName();
    if (SelectionRules::isBrowserClassName(className)) return true;
    // One of the program's own windows in front is the usual case: the
    // chooser then simply has no owner.
    if (!foregroundClassSource() && QApplication::activeWindow()) return false;
    Core::logWarning(
        QStringLiteral("WinUtils::getBrowserWindowHWND: Window retrieved is not a Browser Window, className: ") +
        className);
    return false;
}

QStringList SelectDialog::nameFiltersForRun(int* selected) const {
    // The index counts from 1, and the caller gets it from 0: a 2 from saveFileTypes is handed out
    // as 1. In the open modes it stays 1, so the first line is selected.
    int index = 1;
    QList<SelectFilter> types = m_filters;
    if (m_mode == SAVE_FILE) types = SelectionRules::saveFileTypes(m_filters, m_proposedName, &index);
    QStringList lines;
    for (const SelectFilter& type : types) lines << nameFilter(type);
    if (selected) *selected = index - 1;
    return lines;
}

void SelectDialog::setProposedFileName(const QString& name) { m_proposedName = name; }

void SelectDialog::setMultipleSelection(bool multiple) { m_multiple = multiple; }

// Any other number falls back to opening files: 7 is stored as 0.
void SelectDialog::setMode(int mode) { m_mode = (mode == OPEN_FOLDERS || mode == SAVE_FILE) ? mode : OPEN_FILES; }

QStringList SelectDialog::run() {
    // A browser's window of another process cannot own a window of this
    // one here, so the look-up only leaves its note in the log; the
    // program's own windows never own the chooser.
    browserInFront();
    int selected = 0;
    const QStringList lines = nameFiltersForRun(&selected);
    // With no stored types the dialog keeps the name filters it has, such as one from
    // setFilterText. Otherwise the lines go in first, since only a filter already in the list can
    // be selected; value() gives an empty text instead of failing if the index lies outside it.
    if (!lines.isEmpty()) {
        setNameFilters(lines);
        selectNameFilter(lines.value(selected));
    }
    switch (m_mode) {
    case OPEN_FOLDERS:
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case SAVE_FILE:
        setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile lets the user name a file that does not exist yet, as a save needs; the open
        // modes accept existing entries only.
        setFileMode(QFileDialog::AnyFile);
        selectFile(m_proposedName);
        break;
    default:
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(m_multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    }
    // Cancelling gives an empty list, so callers can tell it from a choice by isEmpty() alone.
    if (exec() != QDialog::Accepted) return QStringList();
    QStringList chosen = selectedFiles();
    // A folder chooser in single selection answers one folder.
    if (!m_multiple && chosen.size() > 1) chosen = chosen.mid(0, 1);
    return chosen;
}

void SelectDialog::closeEvent(QCloseEvent* event) { hideInsteadOfClosing(this, event); }

WinVistaSelectDialog::WinVistaSelectDialog(QWidget* parent) : SelectDialog(parent) {
    // The base constructor has already set its own object name; this one replaces it, so look-ups
    // by name can tell the two choosers apart.
    setObjectName(QStringLiteral("WinVistaSelectDialog"));
}

}  // namespace Coregui

#include "moc_SelectDialog.cpp"
