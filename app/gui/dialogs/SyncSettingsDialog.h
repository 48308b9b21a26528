// Coregui::SyncSettingsDialog: the settings of an account's sync task, run
// modally. Least form: an empty dialog with OK and Cancel.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

namespace Coregui {

class SyncSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SyncSettingsDialog(QWidget* parent = nullptr);
};

}  // namespace Coregui
