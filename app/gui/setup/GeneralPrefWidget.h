// Coregui::GeneralPrefWidget: the "General" pane: start with the desktop
// session (only stored), what the Activity window does as transfers begin
// and end, when finished items leave the transfer list, the logging level
// and how many items a remote folder view lists.
//
// Thread rule: GUI thread only.
#pragma once

#include "PreferencesWindow.h"
#include "widgets/TvQWidgets.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Ui {

struct GeneralPrefWidget {
    QVBoxLayout* _mainLayout = nullptr;
    QWidget* _contentWidget = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    Tav::Gui::TvQCheckBox* _launchChk = nullptr;
    QWidget* _activityWindowGroup = nullptr;
    QWidget* _activityWindowTitleGroup = nullptr;
    QLabel* _activityWindowTitle = nullptr;
    Tav::Gui::TvQCheckBox* _openChk = nullptr;
    Tav::Gui::TvQCheckBox* _closeChk = nullptr;
    Tav::Gui::TvQLabel* _removeLbl = nullptr;
    Tav::Gui::TvQComboBox* _removeCmb = nullptr;
    QWidget* _loggingGroup = nullptr;
    QWidget* _loggingTitleGroup = nullptr;
    QLabel* _loggingTitle = nullptr;
    Tav::Gui::TvQLabel* _logLevelLbl = nullptr;
    Tav::Gui::TvQComboBox* _logLevelCmb = nullptr;
    QWidget* _remoteItemsGroup = nullptr;
    QWidget* _remoteItemsTitleGroup = nullptr;
    QLabel* _remoteItemsTitle = nullptr;
    Tav::Gui::TvQLabel* _maxRemoteItemsLabel = nullptr;
    Tav::Gui::TvQLineEdit* _maxRemoteItemsFld = nullptr;
    QLabel* _maxRemoteRefreshLbl = nullptr;

    void setupUi(QWidget* pane);
    // The form's texts; refills both lists (their selections reset).
    void retranslateUi(QWidget* pane);
};

}  // namespace Ui

namespace Coregui {

class GeneralPrefWidget : public PreferencesWidget, protected Ui::GeneralPrefWidget {
    Q_OBJECT
public:
    explicit GeneralPrefWidget(QWidget* parent = nullptr);

    void validateInput() override {}
    void retranslate() override;

public slots:
    void loadSettings() override;
    virtual void onOpenCheckToggled(bool) {}

protected:
    bool save() override;
};

}  // namespace Coregui
