// Coregui::UpdatesWindow: the window that shows the versions the updater
// found and installs one. Least form: an empty window shown like the
// program's other long-lived windows.
//
// Thread rule: main thread only.
#pragma once

#include <QWidget>

namespace Coregui {

class UpdatesWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesWindow(QWidget* parent = nullptr);

    // Shows the window, activated and raised.
    void showWindow();
};

}  // namespace Coregui
