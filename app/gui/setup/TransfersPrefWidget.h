// Coregui::TransfersPrefWidget: the "Transfers" pane: where downloads are
// saved, the transfer queue (on or off, and how many transfers run at once),
// the automatic retry of failed transfers, the interval at which sync
// sessions restart, and the question before source files are deleted after
// an upload. Saving hands the queue settings to the running transfer queue
// and to the sync queue manager at once.
//
// Thread rule: GUI thread only.
#pragma once

#include "PreferencesWindow.h"
#include "widgets/TvQWidgets.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRegularExpressionValidator;
class QVBoxLayout;

namespace Ui {

struct TransfersPrefWidget {
    QVBoxLayout* _contentLayout = nullptr;
    QWidget *_downloadsTitleGroup = nullptr, *_queueTitleGroup = nullptr, *_retryTitleGroup = nullptr,
            *_syncTitleGroup = nullptr, *_uploadsTitleGroup = nullptr;
    QLabel *_downloadsTitle = nullptr, *_queueTitle = nullptr, *_retryTitle = nullptr, *_syncTitle = nullptr,
           *_uploadsTitle = nullptr;
    QWidget *_syncPanel = nullptr, *_uploadsPanel = nullptr;
    Tav::Gui::TvQRadioButton *_autoSaveBtn = nullptr, *_promptSaveBtn = nullptr;
    Tav::Gui::TvQLineEdit* _folderFld = nullptr;
    Tav::Gui::TvQPushButton* _folderBrowseBtn = nullptr;
    Tav::Gui::TvQCheckBox* _enableQueueChk = nullptr;
    Tav::Gui::TvQLabel* _concurrentLbl = nullptr;
    Tav::Gui::TvQLineEdit* _maxConcurrentFld = nullptr;
    Tav::Gui::TvQCheckBox* _retryChk = nullptr;
    Tav::Gui::TvQLabel *_attemptsLbl = nullptr, *_attemptsUnitLbl = nullptr, *_intervalLbl = nullptr,
                       *_intervalDescriptionLbl = nullptr;
    Tav::Gui::TvQLineEdit *_attemptsFld = nullptr, *_intervalFld = nullptr;
    Tav::Gui::TvQComboBox* _intervalUnitCmb = nullptr;
    QLabel* _syncIntervalLbl = nullptr;
    QLineEdit* _syncInterval = nullptr;
    QComboBox* _syncIntervalUnit = nullptr;
    Tav::Gui::TvQCheckBox* _removeUploadChk = nullptr;

    void setupUi(QWidget* pane);
    // The form's texts; refills both unit lists (their selections reset).
    void retranslateUi(QWidget* pane);
};

}  // namespace Ui

namespace Coregui {

class TransfersPrefWidget : public PreferencesWidget, protected Ui::TransfersPrefWidget {
    Q_OBJECT
public:
    explicit TransfersPrefWidget(QWidget* parent = nullptr);

    void validateInput() override {}
    void retranslate() override;

public slots:
    void loadSettings() override;

protected slots:
    virtual void onFolderBrowseClicked();
    virtual void onAutoSaveToggled(bool on);
    virtual void onPromptSaveToggled(bool on);
    virtual void onRetryCheckToggled(bool on);
    virtual void onQueueCheckToggled(bool on);

protected:
    bool save() override;

private:
    QRegularExpressionValidator* m_retryValidator;
    QRegularExpressionValidator* m_concurrentValidator;
    QRegularExpressionValidator* m_syncValidator;
};

}  // namespace Coregui
