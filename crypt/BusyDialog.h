// The busy dialog that stands in front of the main window while a task-manager
// job runs: a message, an animation and a cancel button. One per process,
// living until the process ends. GUI thread only.
#pragma once

#include <QDialog>

#include "ui_BusyDialog.h"

class QMovie;

class BusyDialog : public QDialog, public Ui::BusyDialog {
    Q_OBJECT
public:
    static BusyDialog* instance();
    using QDialog::exec;

signals:
    void cancelled();

public slots:
    // Shows msg (with the cancel button unless showCancel is false) and runs
    // modally until the dialog is closed or hidden.
    int exec(QString msg, bool showCancel = true);
    void onCancel();

private:
    BusyDialog();
    QMovie* _movie = nullptr;
};
