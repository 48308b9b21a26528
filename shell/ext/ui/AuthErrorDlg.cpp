// The network-error dialog (see AuthErrorDlg.h).
#include "AuthErrorDlg.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "Account.h"
#include "AppError.h"
#include "CoreApi.h"
#include "ErrorReport.h"
#include "ServiceContainer.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// One dialog unit of the template's font, in pixels, across and down.
constexpr int kDialogUnit = 2;
// The head line's font: bold, two points larger than the dialog's.
constexpr int kHeadlineGrowth = 2;

// Counts the dialogs on screen, so two dialogs of two threads keep the flag
// up until both are gone.
std::atomic<int> g_showing{0};

struct AuthErrorSeams {
    std::mutex mutex;
    AuthErrorDlg::ModalRunner runner;
};

AuthErrorSeams& authErrorSeams() {
    static AuthErrorSeams s;
    return s;
}

QString lookup(const std::string& text) { return QString::fromStdString(text); }

// Lays the control out in dialog units and names it by its id.
void layOut(QWidget* control, int id, int x, int y, int cx, int cy) {
    control->setObjectName(QString::number(id));
    control->setGeometry(x * kDialogUnit, y * kDialogUnit, cx * kDialogUnit, cy * kDialogUnit);
}

}  // namespace

void AuthErrorDlg::setModalRunner(ModalRunner runner) {
    std::lock_guard<std::mutex> guard(authErrorSeams().mutex);
    authErrorSeams().runner = std::move(runner);
}

AuthErrorDlg::AuthErrorDlg(std::string host, std::shared_ptr<Tavela::FileSystem::Account> account)
    : m_host(std::move(host)), m_account(std::move(account)) {}

bool AuthErrorDlg::isShowing() { return g_showing.load() > 0; }

AuthErrorDlg::Showing::Showing() { ++g_showing; }

AuthErrorDlg::Showing::~Showing() { --g_showing; }

AuthErrorDialogWidget::AuthErrorDialogWidget(const std::string& host, QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(AuthErrorDlg::kDialogId));
    setWindowTitle(lookup(TVLOCAL::format("Network Error")));
    setFixedSize(309 * kDialogUnit, 77 * kDialogUnit);

    auto* headline = new QLabel(lookup(TVLOCAL::format("Tavela Didez cannot access %s", host.c_str())), this);
    layOut(headline, AuthErrorDlg::kHeadline, 7, 7, 285, 12);
    QFont bold = headline->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + kHeadlineGrowth);
    headline->setFont(bold);
    // A host name is the server's text: never read as markup.
    headline->setTextFormat(Qt::PlainText);

    auto* advice = new QLabel(lookup(TVLOCAL::format("Check the account settings and passwords. Otherwise, there "
                                                     "might be a problem with your network.")),
                              this);
    layOut(advice, AuthErrorDlg::kAdviceText, 7, 26, 295, 26);
    advice->setWordWrap(true);

    auto* openSettings = new QPushButton(lookup(TVLOCAL::format("Open Settings")), this);
    layOut(openSettings, AuthErrorDlg::kOpenSettingsButton, 182, 56, 66, 14);
    openSettings->setDefault(true);
    auto* cancel = new QPushButton(lookup(TVLOCAL::format("Cancel")), this);
    layOut(cancel, AuthErrorDlg::kCancelButton, 252, 56, 50, 14);
    connect(openSettings, &QPushButton::clicked, this, [this] { done(AuthErrorDlg::kOpenSettingsButton); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(AuthErrorDlg::kCancelButton); });

    // Centred on the screen: the dialog has no owner.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

int AuthErrorDlg::run() {
    if (!qApp) {
        tv_log_err("AuthErrorDlg: no application to show the dialog for %s", m_host.c_str());
        return kCancelButton;
    }
    int result = kCancelButton;
    {
        Showing showing;
        AuthErrorDialogWidget dialog(m_host, nullptr);
        ModalRunner runner;
        {
            std::lock_guard<std::mutex> guard(authErrorSeams().mutex);
            runner = authErrorSeams().runner;
        }
        if (runner) {
            dialog.show();
            runner(&dialog);
            result = dialog.result();
        } else {
            result = dialog.exec();
        }
    }
    if (result != kOpenSettingsButton) return kCancelButton;
    openSettings();
    return kOpenSettingsButton;
}

void AuthErrorDlg::openSettings() const {
    // The thread keeps its own copy of the account: it outlives the dialog.
    const std::string accountId = m_account ? m_account->id : std::string();
    std::thread([accountId] {
        try {
            Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>()->showAccountDialog(accountId);
        } catch (const Tavela::Foundation::AppError& e) {
            reportError(nullptr, e);
        } catch (const std::exception& e) {
            tv_log_err("AuthErrorDlg: %s", e.what());
        } catch (...) {
            tv_log_err("AuthErrorDlg: unknown exception");
        }
    }).detach();
}

}  // namespace Didez

#include "moc_AuthErrorDlg.cpp"
