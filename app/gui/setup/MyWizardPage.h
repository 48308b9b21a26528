// Coregui::MyWizardPage: the base of every page of the account wizard: the
// blue header with the banner and the title, the description line, the
// content area, the red error line, the wizard's buttons remembered when
// the page is shown, Enter as Next, and the page's copies of the wizard's
// account, inbox task and sync task. Also the form loading the pages share
// (QUiLoader over the compiled-in ":/forms/" files, with no designer
// plugin: the forms use only standard widgets), which refuses a form
// or a control that is missing with Core::InternalException code 2.
//
// Thread rule: GUI thread only.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QWizardPage>

#include <memory>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace Core {
class Account;
class CrateoInboxTask;
}  // namespace Core
namespace tavelamirra {
class SyncTask;
}

namespace Coregui {

using WizardAccount = std::shared_ptr<Core::Account>;
using WizardInbox = std::shared_ptr<Core::CrateoInboxTask>;
using WizardSync = QSharedPointer<tavelamirra::SyncTask>;

// The form's root widget, loaded from the resources (":/forms/name.ui");
// throws Core::InternalException 2 when it cannot be loaded.
QWidget* loadWizardForm(const QString& path, QWidget* parent);
// The form's control of that object name and type; throws
// Core::InternalException 2 naming it when it is missing.
template <class T>
T* requireControl(QWidget* form, const char* name);
// The banner shown in every header, loaded once per process.
const QPixmap& wizardBanner();
// The header's and title's style sheets.
extern const char* const kWizardHeaderStyle;
extern const char* const kWizardTitleStyle;

class MyWizardPage : public QWizardPage {
    Q_OBJECT
public:
    // withStretch: a stretch between the content and the error line.
    explicit MyWizardPage(bool withStretch = true, QWidget* parent = nullptr);
    ~MyWizardPage() override;

    virtual void setSubTitle(const QString& text);
    virtual void setTitle(const QString& text);
    virtual void setDescription(const QString& text);
    virtual void setErrorText(const QString& text);
    virtual QString subTitle() const;
    virtual QString title() const;
    virtual QString errorText() const;
    virtual void setContentWidget(QWidget* widget);
    // Receives the wizard's members; the base copies them. Pages that make
    // the object they set up replace the wizard's member first.
    virtual void setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync);
    virtual void updateWidgets();

    QWidget* contentWidget() const { return m_content; }
    QString descriptionText() const;
    bool isSkipped() const { return m_skip; }
    WizardAccount account() const { return m_account; }
    WizardInbox inboxTask() const { return m_inbox; }
    WizardSync syncTask() const { return m_sync; }

    void initializePage() override;
    void cleanupPage() override;

public slots:
    virtual void back();
    virtual void next();
    virtual void reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void setSkipped(bool skip) { m_skip = skip; }

    QAbstractButton* m_nextButton = nullptr;
    QAbstractButton* m_backButton = nullptr;
    QAbstractButton* m_cancelButton = nullptr;
    QAbstractButton* m_finishButton = nullptr;
    WizardAccount m_account;
    WizardInbox m_inbox;
    WizardSync m_sync;

private:
    QLabel* m_logo;
    QLabel* m_title;
    QLabel* m_description;
    QLabel* m_error;
    QWidget* m_header;
    QWidget* m_contentArea;
    QVBoxLayout* m_contentLayout;
    QWidget* m_content = nullptr;
    QString m_subTitle;
    bool m_skip = false;
};

}  // namespace Coregui

#include "MyWizardPage_impl.h"
