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

private:
    std::shared_ptr<Core::Transfer> m_transfer;
};

}  // namespace Coregui
