// Coregui::AboutWindow: the program's name, version and notices, run
// modally. Least form: the name and the version.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

namespace Coregui {

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);
};

}  // namespace Coregui
