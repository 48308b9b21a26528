// Coregui::SelectDialog: the one selection interface of the program's file
// and folder choosers, over Qt's own (non-native) file dialog so that it
// looks and behaves the same everywhere. Coregui::WinVistaSelectDialog is
// the folder chooser's form of it, which also carries the title of the
// window it serves.
//
// The file types come as the program's JSON filters text (setFilters, see
// SelectionRules.h); a save request offers and selects its types by the
// suggested name's suffix. The chooser has no owner window; a window in
// front that is no web browser's is noted in the log (the foreground class
// name comes from a source that can be set; by default the active
// window's class).
//
// Thread rule: main thread only.
#pragma once

#include <QFileDialog>
#include <QList>
#include <QStringList>

#include <functional>

#include "SelectionRules.h"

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
    // Replaces the file types with those of the JSON filters text.
    void setFilters(const QString& json);
    QList<SelectFilter> filters() const { return m_filters; }
    void setProposedFileName(const QString& name);
    void setMultipleSelection(bool multiple);
    // Unknown modes are taken as OPEN_FILES.
    void setMode(int mode);
    int mode() const { return m_mode; }
    bool multipleSelection() const { return m_multiple; }
    QString startFolder() const { return m_startFolder; }

    // Runs the chooser modally: the chosen paths, empty when cancelled.
    virtual QStringList run();

    // The name filters the next run shows, and (save) the one selected.
    QStringList nameFiltersForRun(int* selected) const;

    // The class name of the window in front when a run starts; empty
    // restores the default (the active window's class).
    static void setForegroundClassSource(std::function<QString()> source);
    // Whether the window in front now is a web browser's; a window of
    // another program that is not a browser is noted in the log, one of
    // this program's own is not.
    static bool browserInFront();

protected:
    // Closing rejects and only hides: the program keeps its one chooser.
    void closeEvent(QCloseEvent* event) override;

private:
    QList<SelectFilter> m_filters;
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
