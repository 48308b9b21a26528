// Coregui::NetworkPrefWidget: the "Network" pane: the HTTP proxy of the
// program's web requests (from the system's settings or entered by hand) and
// the DREX proxy the transfer program goes through. Its validation refuses
// ports above 65535 and a DREX address without a web scheme, one line per
// problem. The stored proxy passwords are never put back into the fields:
// a field shows a placeholder and a password is written only when edited.
//
// Thread rule: GUI thread only; the system-proxy look-up answers through the
// application's queued finishedSystemProxy.
#pragma once

#include <QList>
#include <QNetworkProxy>

#include "PreferencesWindow.h"
#include "widgets/TvQWidgets.h"

class QLabel;
class QRegularExpressionValidator;
class QVBoxLayout;

namespace Ui {

struct NetworkPrefWidget {
    QVBoxLayout* _contentLayout = nullptr;
    Tav::Gui::TvQLabel* _proxyLbl = nullptr;
    QWidget *_httpGroup = nullptr, *_httpTitleGroup = nullptr;
    QLabel* _httpTitle = nullptr;
    Tav::Gui::TvQLabel* _lbl = nullptr;
    Tav::Gui::TvQComboBox* _providerCmb = nullptr;
    Tav::Gui::TvQCheckBox* _useHttpBtn = nullptr;
    Tav::Gui::TvQLabel *_httpUserLbl = nullptr, *_httpPasswordLbl = nullptr, *_httpAddrLbl = nullptr,
                       *_httpPortLbl = nullptr;
    Tav::Gui::TvQLineEdit *_httpUserEdt = nullptr, *_httpPasswordEdt = nullptr, *_httpEdt = nullptr,
                          *_httpPortEdt = nullptr;
    QWidget *_drexGroup = nullptr, *_drexTitleGroup = nullptr;
    QLabel* _drexTitle = nullptr;
    Tav::Gui::TvQCheckBox *_useDrexBtn = nullptr, *_drexSecureBtn = nullptr;
    Tav::Gui::TvQLabel *_drexUserLbl = nullptr, *_drexPasswordLbl = nullptr, *_drexAddrLbl = nullptr,
                       *_drexPortLbl = nullptr;
    Tav::Gui::TvQLineEdit *_drexUserEdt = nullptr, *_drexPasswordEdt = nullptr, *_drexEdt = nullptr,
                          *_drexPortEdt = nullptr;

    void setupUi(QWidget* pane);
    // The form's texts; refills the provider list on "System".
    void retranslateUi(QWidget* pane);
};

}  // namespace Ui

namespace Coregui {

class NetworkPrefWidget : public PreferencesWidget, protected Ui::NetworkPrefWidget {
    Q_OBJECT
public:
    enum Provider { SYSTEM = 0, MANUAL = 1 };

    explicit NetworkPrefWidget(QWidget* parent = nullptr);

    // Throws Core::ApplicationException 2 with every problem, one a line.
    void validateInput() override;
    void retranslate() override;

public slots:
    void loadSettings() override;

protected slots:
    virtual void onProviderIndexChanged(int index);
    virtual void onUseHttpClicked(bool on);
    virtual void onUseDrexClicked(bool on);
    virtual void onProxyQueryFinished(QNetworkProxy proxy);

protected:
    bool save() override;

private:
    static void enableAll(const QList<QWidget*>& widgets, bool on);
    // The four HTTP fields from the stored keys (the password as a
    // placeholder).
    void fillStoredHttp();

    QRegularExpressionValidator* m_portValidator;
    QList<QWidget*> m_httpFields;
    QList<QWidget*> m_drexFields;
};

}  // namespace Coregui
