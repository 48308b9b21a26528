// The settings dialog: whether an encrypted source is deleted once decrypted,
// and how many files are decrypted at once, kept in the program's settings
// store. A new thread count is passed on as soon as it is chosen; Cancel
// returns to the saved state. One per process. GUI thread only.
#pragma once

#include <QDialog>
#include <QSettings>

#include "ui_SettingsDialog.h"

class SettingsDialog : public QDialog, public Ui::SettingsDialog {
    Q_OBJECT
public:
    static SettingsDialog* instance();
    static void release();

    int numThreads() const;
    bool isDeleteEncrypted() const;

signals:
    void numThreadChanged(int value);

public slots:
    void show();
    void onNumThreadsChanged(QString text);

private slots:
    void rejected();
    void saveSettings();
    void loadSettings();

private:
    explicit SettingsDialog(QWidget* parent = nullptr);

    int _savedThreadIndex = 0;
    bool _savedDeleteEncrypted = false;
    QSettings _settings;
};
