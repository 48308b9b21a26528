// The account wizard's three verifying pages: Verifying SSO (7) asks
// whether the host offers single sign-on, Verifying services (5) discovers
// what the server offers, Verifying storage (6) tests the cloud storage.
// Each starts its check on entry, shows "Connecting..." with the loader,
// keeps Next disabled and moves the wizard on itself when the check
// succeeds; a failure stays on the page with the error in the status line.
//
// Every entry is a new visit with its own token: a result that belongs to
// an earlier visit (it arrives after Back, or after Back and Next again) or
// to another account id is dropped, and leaving the page disconnects it
// from the check.
//
// Thread rule: GUI thread only; the checks report from worker threads and
// their results reach the pages queued.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <memory>

#include "MyWizardPage.h"
#include "SsoAdapter.h"

class QLabel;
class QMovie;

namespace Tav {
namespace Gui {
class ElidedLabel;
}
}  // namespace Tav

namespace Coregui {

class VerifyingWizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit VerifyingWizardPage(QWidget* parent = nullptr);
    ~VerifyingWizardPage() override;

    virtual void setStatusText(const QString& text);
    // The error goes to the status line and stops the loader.
    void setErrorText(const QString& text) override;
    QString errorText() const override;
    QString statusText() const;
    bool isLoaderRunning() const;

    void initializePage() override;
    void cleanupPage() override;
    // The page moves on by itself: Next stays disabled.
    bool isComplete() const override;

protected:
    // A new visit: the earlier visit's results no longer count.
    quint64 beginVisit();
    bool isCurrentVisit(quint64 visit) const { return visit == m_visit && m_visit != 0; }
    // Ends the visit and drops its connections.
    void endVisit();
    void keep(const QMetaObject::Connection& connection) { m_connections << connection; }

private:
    QMovie* m_movie;
    QLabel* m_loader;
    QLabel* m_status;
    Tav::Gui::ElidedLabel* m_elided;
    quint64 m_visit = 0;
    quint64 m_lastVisit = 0;
    QList<QMetaObject::Connection> m_connections;
};

// The services (5) and storage (6) pages: one account-manager check each.
class VerifyingAccountPage : public VerifyingWizardPage {
    Q_OBJECT
public:
    enum class Check { Services, Storage };
    VerifyingAccountPage(Check check, int id, QWidget* parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    int nextId() const override;

public slots:
    void onQueryError(QString id, QString message);
    void onQueryFinished(QString id);

private:
    const Check m_check;
    const int m_id;
};

class VerifyingServicesWizardPage : public VerifyingAccountPage {
    Q_OBJECT
public:
    explicit VerifyingServicesWizardPage(QWidget* parent = nullptr);
};

class VerifyingStorageWizardPage : public VerifyingAccountPage {
    Q_OBJECT
public:
    explicit VerifyingStorageWizardPage(QWidget* parent = nullptr);
};

class VerifyingSSOWizardPage : public VerifyingWizardPage {
    Q_OBJECT
public:
    explicit VerifyingSSOWizardPage(QWidget* parent = nullptr);

    virtual bool isSsoHost() const { return m_isSsoHost; }
    virtual QString samlUrl() const { return m_samlUrl; }
    virtual int hostType() const { return m_hostType; }

    void initializePage() override;
    void cleanupPage() override;
    // With single sign-on, writes the SAML address and host type into the
    // account first, every time it is asked.
    int nextId() const override;

public slots:
    void onQueryError(QString id, QString message);
    void onSsoHostQueryFinished(bool isSsoHost, Core::SsoAdapter::HostType hostType, QString samlUrl);

private:
    std::shared_ptr<Core::ISsoAdapter> m_adapterHold;
    QPointer<Core::SsoAdapter> m_adapter;
    bool m_isSsoHost = false;
    QString m_samlUrl;
    int m_hostType = 0;
};

}  // namespace Coregui
