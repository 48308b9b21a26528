// The send window's submission: the package is made on the account's
// server (the Files API with its contacts and package builder, or the
// package-exchange server) on a worker thread while the window waits
// disabled, and the answer's upload transfer goes to the transfer manager
// on the GUI thread.
#include "SendToDialog.h"

#include <QApplication>

#include <thread>

#include "AccountManagerTexts.h"
#include "AppError.h"
#include "CancellationToken.h"
#include "ContactModel.h"
#include "CrateoServices.h"
#include "FilesApi.h"
#include "FilesPackageBuilder.h"
#include "MaskSecrets.h"
#include "MetadataInputWidget.h"
#include "SendToPrompts.h"
#include "SendToSupport.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "TransferManager.h"
#include "Transfers4HttpHandler.h"
#include "json/QVariantJson.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"
#include "qk/QkHttpResponse.h"
#include "qk/Utils.h"

namespace Coregui {

namespace {

constexpr int kSubmitPeopleTab = 0;
constexpr int kSubmitMetadataPage = 1;
const char kDropboxType[] = "dropbox";
const char kParseSpecError[] = "Could not parse transferSpec";

QString failedText(const QString& detail) {
    return QString::fromStdString(TVLOCAL::format("Failed to send package: ")) + detail;
}

// The package on the server through the package builder, and its upload's
// spec as JSON text.
std::string makePackage(const Tavela::Http::HttpRequest& settings, const std::vector<std::string>& paths,
                        const std::vector<std::shared_ptr<Tavela::Files::V2::Contact>>& recipients,
                        const std::shared_ptr<Tavela::Files::V2::PackageParams>& params, std::string* packageId) {
    Tavela::Files::V2::FilesPackageBuilder builder(settings, paths, recipients, params);
    const auto spec = builder.send();
    *packageId = builder.packageId();
    return Tavela::Foundation::toJsonString(spec, false);
}

QString serverStatusText(int status) {
    const QString phrase = Qk::Net::Http::reasonPhrase(status);
    return QString::fromStdString(TVLOCAL::format("The server answered %d", status)) +
           (phrase.isEmpty() ? QString() : QStringLiteral(" ") + phrase) + QStringLiteral(".");
}

using ContactList = std::vector<std::shared_ptr<Tavela::Files::V2::Contact>>;

QString contactText(const Tavela::Files::V2::Contact& contact) {
    const QString name = QString::fromStdString(contact.name);
    const QString email = QString::fromStdString(contact.email);
    if (name.isEmpty()) return email;
    return email.isEmpty() ? name : QStringLiteral("%1 <%2>").arg(name, email);
}

// The contacts a typed entry names: the one whose address is the entry
// itself when the look-up found it among others, else every hit.
ContactList namedContacts(const QString& entry, const ContactList& items) {
    ContactList hits;
    for (const auto& c : items)
        if (c) hits.push_back(c);
    if (hits.size() < 2) return hits;
    ContactList exact;
    for (const auto& c : hits)
        if (QString::fromStdString(c->email).compare(entry.trimmed(), Qt::CaseInsensitive) == 0) exact.push_back(c);
    return exact.size() == 1 ? exact : hits;
}

// Refuses, with the names, in a workspace that keeps packages inside, every
// contact of the entry who is not a member (an entry no contact has would
// become one from outside), and an entry that names more than one contact:
// the user chooses whom it means.
void checkRecipient(const QString& entry, const ContactList& hits, bool externalAllowed) {
    QStringList outside;
    if (!externalAllowed && hits.empty()) outside << entry;
    for (const auto& c : hits)
        if (!externalAllowed && !c->member) outside << contactText(*c);
    if (!outside.isEmpty())
        throw Core::Exception(Core::kCategoryApplication, 0,
                              QString::fromStdString(
                                  TVLOCAL::format("This workspace doesn't allow sending packages to external users.")) +
                                  QStringLiteral("\n") + outside.join(QStringLiteral("\n")));
    if (hits.size() < 2) return;
    QStringList names;
    for (const auto& c : hits) names << contactText(*c);
    throw Core::Exception(
        Core::kCategoryApplication, 0,
        QString::fromStdString(TVLOCAL::format("Each recipient must name one contact. Please enter one of:")) +
            QStringLiteral("\n%1: %2").arg(entry, names.join(QStringLiteral(", "))));
}

// The typed entries once each, in their order (letter case aside).
QStringList distinctEntries(const QStringList& entries) {
    QStringList out;
    for (const QString& entry : entries)
        if (!out.contains(entry, Qt::CaseInsensitive)) out << entry;
    return out;
}

}  // namespace

// What a submission's worker hands back to the window.
struct SendOutcome {
    enum Kind { Ok, HttpFailure, CoreFailure, OtherFailure };
    Kind kind = Ok;
    int status = 0;
    QByteArray body;
    QString message;
    bool crateo = false;
    QString accountId;
    QString passphrase;
    // Files: the upload's transfer spec as JSON and the new package's id.
    QString specJson;
    QString packageId;
    // Package exchange: the server's answer.
    Core::CrateoSendSetup setup;

    // Runs the server calls, turning every failure into the outcome's form.
    template <class Fn>
    void run(Fn fn) {
        try {
            fn();
        } catch (const Core::HttpException& e) {
            kind = HttpFailure;
            status = e.code();
            body = e.details().toUtf8();
            message = e.message();
        } catch (const Core::Exception& e) {
            kind = CoreFailure;
            message = e.message();
        } catch (const Tavela::Foundation::AppError& e) {
            kind = OtherFailure;
            message = QString::fromUtf8(e.what());
            // A server's error status without a text of its own still
            // says what failed.
            if (message.isEmpty() && e.code() > 0) message = serverStatusText(e.code());
        } catch (const std::exception& e) {
            kind = OtherFailure;
            message = QString::fromUtf8(e.what());
        }
    }
};

void SendToDialog::postOutcome(const std::shared_ptr<QPointer<SendToDialog>>& receiver, const SendOutcome& outcome) {
    // Queued to the GUI thread; a window gone meanwhile gets nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, outcome]() {
            if (*receiver) (*receiver)->finishSubmission(outcome);
        },
        Qt::QueuedConnection);
}

void SendToDialog::setSubmitting(bool on) {
    m_submitting = on;
    _contentFrame->setEnabled(!on);
    sendButtonPanelV_->setEnabled(!on);
    metaDataPage->setEnabled(!on);
    updateSendButton();
}

void SendToDialog::submit(const QString& passphrase) {
    // The account may have been removed since the window chose it: the
    // package goes only from one the account list still holds.
    const Core::SAccount account = m_model->listedAccount();
    if (!account) {
        Core::logError(QStringLiteral("CrateoSendDialog::on__sendBtn_clicked() - selected account is NULL"));
        showWarning(QString::fromStdString(TVLOCAL::format("Package not sent. Account has been deleted.")));
        close();
        return;
    }
    if (account->isCloudAccount())
        submitFiles(account, passphrase);
    else
        submitCrateo(account, passphrase);
}

void SendToDialog::submitFiles(const Core::SAccount& account, const QString& passphrase) {
    using namespace Tavela::Files::V2;
    const std::string workspaceId = _workspaceCmb->currentData().toString().toStdString();
    std::shared_ptr<Workspace> workspace;
    for (const auto& w : m_model->workspaces())
        if (w && w->id == workspaceId) workspace = w;
    // A package goes only to a workspace whose sending rules are known.
    if (!workspace) {
        showWarning(failedText(QString::fromStdString(TVLOCAL::format("The workspace of this package is not known."))));
        return;
    }
    const bool people = _recipientsTabWidget->currentIndex() == kSubmitPeopleTab;
    const QStringList entries = distinctEntries(
        people && m_contactModel ? m_contactModel->splitRecipients(_recipientsMulti->toPlainText()) : QStringList());

    std::vector<std::shared_ptr<MetadataValue>> metadata;
    try {
        if (_stackedWidget->currentIndex() == kSubmitMetadataPage) {
            for (const SMetadataField& field : m_metadataForm->values()) {
                auto value = std::make_shared<MetadataValue>();
                value->name = field->name.toStdString();
                value->inputType = field->inputType;
                value->values = field->values;
                metadata.push_back(value);
            }
        }
        if (!m_filesApi)
            m_filesApi = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Files::V2::FilesApi>(std::string());
    } catch (const Core::Exception& e) {
        showWarning(failedText(e.message()));
        return;
    } catch (const std::exception& e) {
        showWarning(failedText(QString::fromUtf8(e.what())));
        return;
    }

    auto params = std::make_shared<PackageParams>();
    params->setWorkspaceId(workspaceId);
    params->setName(_subjectEdit->text().toStdString());
    params->setNote(_noteEdit->toPlainText().toStdString());
    const Core::FilesServiceDiscovery discovery = account->filesServiceDiscovery();
    params->setOrganization(discovery.value(QString::fromLatin1(kFilesOrgKey)).toStdString());
    params->setClientId(discovery.value(QString::fromLatin1(kFilesClientIdKey)).toStdString());
    params->setMetadata(metadata);

    std::vector<std::string> paths;
    for (const QString& path : m_model->files()) paths.push_back(path.toStdString());
    const std::string dropboxId = m_model->currentDropboxId();
    const bool externalAllowed = workspace->externalPackageSendingAllowed;
    auto api = m_filesApi;
    const PackageMaker maker = m_packageMaker ? m_packageMaker : makePackage;
    auto receiver = m_receiver;
    const QString accountId = account->id();

    setSubmitting(true);
    std::thread([=]() {
        SendOutcome outcome;
        outcome.accountId = accountId;
        outcome.passphrase = passphrase;
        outcome.run([&]() {
            // One token for the whole submission: every call below uses it.
            // Its refresh may wait on the sign-on provider, so it is asked
            // here, off the window's thread.
            const Tavela::Http::HttpRequest settings = Core::FilesContactModel::filesApiSettings(account);
            // Each entry is checked against the workspace's rule and must
            // name one contact before its contact is made: the package goes
            // to exactly the people the user typed.
            std::vector<std::shared_ptr<Contact>> found;
            for (const QString& entry : entries) {
                ContactQuery query;
                query.currentWorkspaceId = workspaceId;
                query.workspaceId = workspaceId;
                query.searchText = entry.toStdString();
                const auto answer = api->getContacts(settings, query);
                answer.checkStatus(std::string());
                const ContactList hits = namedContacts(entry, answer.items);
                checkRecipient(entry, hits, externalAllowed);
                if (hits.empty()) {
                    auto contact = std::make_shared<Contact>();
                    contact->email = entry.toStdString();
                    contact->currentWorkspaceId = workspaceId;
                    const auto created = api->createContact(settings, contact);
                    created.checkStatus(std::string());
                    if (created.item) found.push_back(created.item);
                } else {
                    found.push_back(hits.front());
                }
            }
            std::vector<std::shared_ptr<Contact>> recipients;
            if (!people) {
                auto box = std::make_shared<Contact>();
                box->id = dropboxId;
                box->type = kDropboxType;
                recipients.push_back(box);
            } else {
                for (const auto& c : found) {
                    auto r = std::make_shared<Contact>();
                    r->id = c->sourceId;
                    r->type = c->sourceType;
                    recipients.push_back(r);
                }
            }
            std::string packageId;
            const std::string spec = maker(settings, paths, recipients, params, &packageId);
            outcome.packageId = QString::fromStdString(packageId);
            outcome.specJson = QString::fromStdString(spec);
        });
        postOutcome(receiver, outcome);
    }).detach();
}

void SendToDialog::submitCrateo(const Core::SAccount& account, const QString& passphrase) {
    auto request = m_model->createSendRequest();
    const auto properties = account->properties();
    // A signed-on sender is named by the sign-on lookup, which may ask the
    // server: it runs with the submission, off this thread.
    const bool signedOn = properties && properties->authenticationType() == QLatin1String("OAUTH");
    const int hostType = properties ? properties->ssoHostType() : 0;
    if (!signedOn) request->from = properties ? properties->knownUser() : QString();
    request->subject = _subjectEdit->text();
    request->body = _noteEdit->toPlainText();
    if (m_contactModel)
        request->to << distinctEntries(m_contactModel->splitRecipients(_recipientsMulti->toPlainText()));
    auto receiver = m_receiver;
    const QString accountId = account->id();
    const QString accountName = account->name();
    setSubmitting(true);
    std::thread([=]() {
        SendOutcome outcome;
        outcome.crateo = true;
        outcome.accountId = accountId;
        outcome.passphrase = passphrase;
        outcome.run([&]() {
            if (signedOn) {
                request->from = Core::getSsoAdapter()->authenticatedUserName(accountId, hostType);
                // A package needs its sender: without one the user is told
                // why the sign-on named nobody.
                if (request->from.isEmpty())
                    throw Core::ApplicationException(Core::AccountTexts::kSignOnRefused,
                                                     Core::AccountTexts::signOnRefusal(accountName, accountId));
            }
            outcome.setup = Core::getCrateoServices()->submitPackage(account, request);
        });
        postOutcome(receiver, outcome);
    }).detach();
}

void SendToDialog::finishSubmission(const SendOutcome& outcome) {
    setSubmitting(false);
    switch (outcome.kind) {
    case SendOutcome::HttpFailure:
        Core::logError(QStringLiteral("Send to failed: %1 %2").arg(outcome.status).arg(outcome.message));
        showWarning(sendErrorText(outcome.status, outcome.body, outcome.message));
        emit submissionFinished(false);
        return;
    case SendOutcome::CoreFailure:
        Core::logError(QStringLiteral("CrateoSendDialog failed to send package: ") + outcome.message);
        showWarning(failedText(outcome.message));
        emit submissionFinished(false);
        return;
    case SendOutcome::OtherFailure:
        Core::logError(failedText(outcome.message));
        showWarning(failedText(outcome.message));
        emit submissionFinished(false);
        return;
    case SendOutcome::Ok: break;
    }

    Core::STransfer transfer;
    if (outcome.crateo) {
        const QPointer<Core::Transfer> made = outcome.setup.createTransfer();
        if (made) transfer = Core::STransfer(made.data());
    } else {
        bool parsed = false;
        const QVariantMap map = qvariant_json_parse(outcome.specJson, parsed).toMap();
        // The spec carries the node's token. Nothing of a text that is no
        // spec is logged: the masking goes by member names, and a list or a
        // bare string holding the token has none.
        if (!parsed || map.isEmpty()) {
            Core::logError(QString::fromLatin1(kParseSpecError));
            showWarning(failedText(QString::fromLatin1(kParseSpecError)));
            emit submissionFinished(false);
            return;
        }
        if (Core::isTraceLogging())
            Core::logTrace(QString::fromStdString(Tavela::Foundation::maskSecrets(outcome.specJson.toStdString())));
        Core::Transfers5HttpHandler handler;
        QVariantMap properties;
        quint16 status = 0;
        QString message;
        transfer = handler.validateTransferSpec(map, &properties, &status, &message);
        if (!transfer) {
            Core::logError(QStringLiteral("CrateoSendDialog failed to send package: ") + message);
            showWarning(failedText(message));
            emit submissionFinished(false);
            return;
        }
        transfer->properties()->setAccountId(outcome.accountId);
        transfer->properties()->setUseAbsoluteDestinationPath(true);
        transfer->properties()->setAllowDialogs(true);
        transfer->properties()->setPackageId(outcome.packageId);
    }
    // Without its upload the package reaches no one: the user is told and
    // keeps the window to send again.
    if (!transfer) {
        const QString reason =
            QString::fromStdString(TVLOCAL::format("The server's answer for package %s holds no upload address.",
                                                   outcome.setup.packageId.toUtf8().constData()));
        Core::logError(QStringLiteral("CrateoSendDialog failed to send package: ") + reason);
        showWarning(failedText(reason));
        emit submissionFinished(false);
        return;
    }
    // The transfer is named after the server's package; a server that gives
    // a used id again must not take another package's record (and with it
    // that package's retry): this one gets an id of its own.
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    if (transfers && transfers->contains(transfer->id())) {
        Core::logWarning(QStringLiteral("Transfer %1 exists already; the new package's transfer gets an id of its own")
                             .arg(transfer->id()));
        transfer->properties()->setId(Tav::Core::Utils::createUuidString());
    }
    if (!outcome.passphrase.isEmpty()) {
        transfer->properties()->setContentProtection(true);
        transfer->properties()->setPassphrase(outcome.passphrase);
    }
    try {
        transfers->addTransfer(transfer);
    } catch (const Core::Exception& e) {
        Core::logException(e);
        transfer->disconnect();
        showWarning(failedText(e.message()));
        emit submissionFinished(false);
        return;
    }
    emit submissionFinished(true);
    close();
}

}  // namespace Coregui
