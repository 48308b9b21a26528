// Coregui::CrateoSettingsDialog: the automatic download settings of one
// package inbox (download folder, overwrite and skip-own boxes, check
// interval, the read-only start date), written into the inbox task's
// properties on OK. One instance serves every account: each setTask
// reloads the form. The interval table and the save check are functions of
// their own (the rules without the dialog).
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Core {
class CrateoInboxTask;
}

namespace Coregui {

// The interval box's position for a check interval in seconds (60, 300,
// 900, 1800, 3600); any other value is the third ("Every 15 Minutes").
int inboxIntervalIndex(int seconds);
// The seconds of a position; outside the box the third's (900).
int inboxIntervalSeconds(int index);
// The box text refusing a save for the download folder shown, empty when
// the folder may be saved.
QString inboxSettingsError(const QString& downloadDir);

class CrateoSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CrateoSettingsDialog(QWidget* parent = nullptr);

    int exec() override;
    // The inbox task to edit (null for none); reloads the form.
    virtual void setTask(std::shared_ptr<Core::CrateoInboxTask> task);
    // The same, by its older name.
    void load(std::shared_ptr<Core::CrateoInboxTask> task) { setTask(std::move(task)); }
    std::shared_ptr<Core::CrateoInboxTask> task() const { return m_task; }

protected slots:
    virtual void onSaveButtonClicked();
    virtual void onCancelButtonClicked();
    virtual void onFolderBrowseClicked();

protected:
    // The program keeps the dialog: closing only hides it.
    void closeEvent(QCloseEvent* event) override;
    virtual void loadFromTask();
    virtual bool validate();

private:
    void setTitle();

    std::shared_ptr<Core::CrateoInboxTask> m_task;
    QFrame* m_contentFrame;
    QLineEdit* m_destination;
    QPushButton* m_destinationButton;
    QCheckBox* m_overwrite;
    QCheckBox* m_skipOwner;
    QWidget* m_startFromContainer;
    QLabel* m_startFromDate;
    QComboBox* m_interval;
    QPushButton* m_save;
    QPushButton* m_cancel;
};

}  // namespace Coregui
