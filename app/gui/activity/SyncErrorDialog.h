// What went wrong in one sync task, as tables:
//   Coregui::TvTableWidget     a table that copies its selected cells on
//                              Ctrl+C (tab between cells, a line per row);
//   Coregui::ErrorTableDialog  a modal dialog with a notice line, the
//                              table and a Close button;
//   Coregui::SyncErrorDialog   fills it with the task's file errors (one
//                              row per recorded file, per session) or its
//                              session errors.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QTableWidget>

class QDialogButtonBox;
class QLabel;

namespace tavelamirra {
class SyncTask;
}

namespace Coregui {

class TvTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit TvTableWidget(QWidget* parent = nullptr);
    // The selected cells as the clipboard gets them.
    QString selectionText() const;

protected:
    // Ctrl+C copies; every other key does what the table does.
    void keyPressEvent(QKeyEvent* event) override;
};

class ErrorTableDialog : public QDialog {
    Q_OBJECT
public:
    explicit ErrorTableDialog(QWidget* parent = nullptr);
    ~ErrorTableDialog() override;

    QLabel* messageLabel() const { return m_message; }
    TvTableWidget* errorTable() const { return m_table; }

protected:
    QLabel* m_message;
    TvTableWidget* m_table;
    QDialogButtonBox* m_buttons;
};

class SyncErrorDialog : public ErrorTableDialog {
    Q_OBJECT
public:
    explicit SyncErrorDialog(QWidget* parent = nullptr);
    ~SyncErrorDialog() override;

    void loadFileErrors(const QSharedPointer<tavelamirra::SyncTask>& task);
    void loadSessionErrors(const QSharedPointer<tavelamirra::SyncTask>& task);
    QSize sizeHint() const override;

protected:
    // Each sync row keeps its dialog: closing only hides it.
    void closeEvent(QCloseEvent* event) override;

private:
    // Rows filled one cell at a time with sorting off, then sorted once.
    void fill(const QStringList& heads, const QList<QStringList>& rows, bool toolTipLast);
};

}  // namespace Coregui
