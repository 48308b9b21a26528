// Coregui::BandwidthPrefWidget: the "Bandwidth" pane: a cap on transfer
// speed for manual and automatic downloads and uploads, one row each (a box
// that switches the cap on, the value, its unit: Kbps, Mbps or Gbps). The
// transfers read the caps from the settings when they set up their rates.
//
// Thread rule: GUI thread only.
#pragma once

#include <array>

#include "PreferencesWindow.h"
#include "widgets/TvQWidgets.h"

class QLabel;
class QRegularExpressionValidator;
class QVBoxLayout;

namespace Ui {

struct BandwidthPrefWidget {
    QVBoxLayout* _contentLayout = nullptr;
    Tav::Gui::TvQLabel* _description = nullptr;
    QWidget *_fgGroup = nullptr, *_fgTitleGroup = nullptr, *_fgDescrGroup = nullptr;
    QLabel *_fgTitle = nullptr, *_fgDescription = nullptr;
    QWidget *_bgGroup = nullptr, *_bgTitleGroup = nullptr, *_bgDescrGroup = nullptr;
    QLabel *_bgTitle = nullptr, *_bgDescription = nullptr;
    QWidget *_downloadGroup = nullptr, *_downloadTitleGroup = nullptr;
    QWidget *_uploadGroup = nullptr, *_uploadTitleGroup = nullptr;
    QWidget *_bgDownloadGroup = nullptr, *_bgDownloadTitleGroup = nullptr;
    QWidget *_bgUploadGroup = nullptr, *_bgUploadTitleGroup = nullptr;
    QLabel *_downloadTitle = nullptr, *_uploadTitle = nullptr, *_bgDownloadTitle = nullptr, *_bgUploadTitle = nullptr;
    Tav::Gui::TvQCheckBox *_limitDownloadBtn = nullptr, *_limitUploadBtn = nullptr, *_limitBgDownloadBtn = nullptr,
                          *_limitBgUploadBtn = nullptr;
    Tav::Gui::TvQLineEdit *_downstreamFld = nullptr, *_upstreamFld = nullptr, *_bgDownstreamFld = nullptr,
                          *_bgUpstreamFld = nullptr;
    Tav::Gui::TvQComboBox *_downstreamUnitCmb = nullptr, *_upstreamUnitCmb = nullptr, *_bgDownstreamUnitCmb = nullptr,
                          *_bgUpstreamUnitCmb = nullptr;

    void setupUi(QWidget* pane);
};

}  // namespace Ui

namespace Coregui {

class BandwidthPrefWidget : public PreferencesWidget, protected Ui::BandwidthPrefWidget {
    Q_OBJECT
public:
    explicit BandwidthPrefWidget(QWidget* parent = nullptr);

    void validateInput() override {}
    void retranslate() override;

public slots:
    void loadSettings() override;

protected slots:
    virtual void onLimitDownloadChecked(bool on);
    virtual void onLimitUploadChecked(bool on);
    virtual void onLimitBgDownloadChecked(bool on);
    virtual void onLimitBgUploadChecked(bool on);

protected:
    bool save() override;

private:
    // One row: its widgets and its settings accessors.
    struct Row {
        Tav::Gui::TvQCheckBox* box;
        Tav::Gui::TvQLineEdit* field;
        Tav::Gui::TvQComboBox* unit;
        bool (*getEnable)();
        void (*setEnable)(bool);
        double (*getValue)();
        void (*setValue)(double);
        int (*getUnit)();
        void (*setUnit)(int);
    };
    std::array<Row, 4> rows() const;
    static void enableRow(const Row& row, bool on);

    QRegularExpressionValidator* m_validator;
};

}  // namespace Coregui
