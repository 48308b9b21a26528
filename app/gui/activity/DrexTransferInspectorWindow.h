// Coregui::DrexTransferInspectorWindow: the monitor window of one transfer.
// Least form: it shows the transfer's identifier; the rates and the graph
// arrive with the transfer views. The application object keeps at most one
// per transfer and gives it the application's shortcuts.
//
// Thread rule: main thread only.
#pragma once

#include <QWidget>

#include <memory>

namespace Core {
class Transfer;
}

namespace Coregui {

class DrexTransferInspectorWindow : public QWidget {
    Q_OBJECT
public:
    explicit DrexTransferInspectorWindow(std::shared_ptr<Core::Transfer> transfer, QWidget* parent = nullptr);

    // Shows and activates the window.
    void showWindow();
    std::shared_ptr<Core::Transfer> transfer() const { return m_transfer; }
    // Whether the window is to close itself once its transfer ends (false
    // until set; the local API's monitor request sets it).
    bool closeWhenDone() const { return m_closeWhenDone; }

public slots:
    void setCloseWhenDone(bool val) { m_closeWhenDone = val; }

private:
    std::shared_ptr<Core::Transfer> m_transfer;
    bool m_closeWhenDone = false;
};

}  // namespace Coregui
