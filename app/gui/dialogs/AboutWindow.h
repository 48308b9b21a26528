// Coregui::AboutWindow: the program's icon, name, internal version and
// release version. Application modal and always on top, with only a close
// button; Escape and the platform's Close keys close it too. Run through
// showModal, which sizes it to at least twice its title's width, centres it
// on the primary screen and fixes its size. The program's GUI utilities run
// it through their modal seam, which counts it as an open modal window.
//
// Thread rule: GUI thread only.
#pragma once

#include <QDialog>

#include "ui_AboutWindow.h"

namespace Coregui {

class AboutWindow : public QDialog, private Ui::AboutWindow {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;

    // Applies the form's texts, the title and the two version lines.
    void applyTexts();
    // Sizes and centres the window (see prepareModal) and runs its modal
    // loop: the loop's result.
    int showModal();
    // The sizing and centring of showModal without the loop.
    void prepareModal();

    QString versionText() const;
    QString releaseVersionText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void loadIcon();
};

}  // namespace Coregui
