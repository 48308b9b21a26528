// The About dialog: the tool's icon, name, version and copyright line, kept
// above other windows. One per process. GUI thread only.
#pragma once

#include <QDialog>

#include "ui_AboutWindow.h"

class AboutWindow : public QDialog, public Ui::AboutWindow {
    Q_OBJECT
public:
    static AboutWindow* instance();
    static void release();

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit AboutWindow(QWidget* parent = nullptr);
};
