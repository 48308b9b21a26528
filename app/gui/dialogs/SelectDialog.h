// Coregui::SelectDialog: the one selection interface of the program's file
// and folder choosers, over Qt's own (non-native) file dialog so that it
// looks and behaves the same everywhere. Coregui::WinVistaSelectDialog is
// the folder chooser's form of it, which also carries the title of the
// window it serves.
//
// Thread rule: main thread only.
#pragma once

#include <QFileDialog>
#include <QStringList>

namespace Coregui {

class SelectDialog : public QFileDialog {
    Q_OBJECT
public:
    // 0 open files, 1 open folders, 2 save a file.
    enum Mode { OPEN_FILES = 0, OPEN_FOLDERS = 1, SAVE_FILE = 2 };

    explicit SelectDialog(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setStartFolder(const QString& folder);
    void setFilterText(const QString& filter);
    void setProposedFileName(const QString& name);
    void setMultipleSelection(bool multiple);
    // Unknown modes are taken as OPEN_FILES.
    void setMode(int mode);
    int mode() const { return m_mode; }
    bool multipleSelection() const { return m_multiple; }
    QString startFolder() const { return m_startFolder; }

    // Runs the chooser modally: the chosen paths, empty when cancelled.
    virtual QStringList run();

private:
    int m_mode = OPEN_FILES;
    bool m_multiple = false;
    QString m_startFolder;
    QString m_proposedName;
};

class WinVistaSelectDialog : public SelectDialog {
    Q_OBJECT
public:
    explicit WinVistaSelectDialog(QWidget* parent = nullptr);

    // The title of the window the chooser was opened for.
    void setOwnerTitle(const QString& title) { m_ownerTitle = title; }
    QString ownerTitle() const { return m_ownerTitle; }

private:
    QString m_ownerTitle;
};

}  // namespace Coregui
