// Coregui::SendToDialog: the window in which the user composes a package
// for a package-exchange account. Least form: it keeps the request it was
// given and shows the sending account; the message fields and the file list
// arrive with package sending. Filling it may throw Core::HttpException once
// it asks the server for the account's settings.
//
// Thread rule: main thread only.
#pragma once

#include <QSharedPointer>
#include <QWidget>

namespace Core {
class CrateoSendRequest;
}

class QLabel;

namespace Coregui {

class SendToDialog : public QWidget {
    Q_OBJECT
public:
    explicit SendToDialog(QWidget* parent = nullptr);

    void setRequest(QSharedPointer<Core::CrateoSendRequest> request);
    QSharedPointer<Core::CrateoSendRequest> request() const { return m_request; }
    // Shows the window, activated and raised.
    void showWindow();

private:
    QSharedPointer<Core::CrateoSendRequest> m_request;
    QLabel* m_account;
};

}  // namespace Coregui
