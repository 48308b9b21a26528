// What the package inbox tests share: the application frame on its real
// data file and password store, the loopback API stand-in serving an
// account's inbox feed, a package-exchange account whose discovery points
// at it, the transfer manager holding every new download queued, and the
// feed text of a few entries.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AccountManager.h"
#include "ApiStub.h"
#include "CrateoInboxManager.h"
#include "CrateoInboxTask.h"
#include "StubClientServices.h"
#include "StubbedAppFixture.h"
#include "TransferManager.h"
#include "model/Account.h"

namespace inboxtest {

using Tavela::Testing::ApiStub;

// One feed entry; an empty source leaves the package link out.
struct Entry {
    Entry(std::string id, int sequence, std::string title = std::string(), std::string author = "bob",
          bool enclosure = true, std::string source = "default")
        : id(std::move(id)),
          sequence(sequence),
          title(std::move(title)),
          author(std::move(author)),
          enclosure(enclosure),
          source(std::move(source)) {}
    std::string id;
    int sequence;
    std::string title;
    std::string author;
    bool enclosure;
    std::string source;  // the package link; "default": a drex URL of the id
};

inline std::string feedOf(const std::vector<Entry>& entries) {
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    std::string out = "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Inbox</title>";
    for (const Entry& e : entries) {
        const std::string source = e.source == "default"
                                       ? "drex://xfer@files.example.test/pkgs/" + e.id + "/?auth=no&amp;token=T-" + e.id
                                       : e.source;
        out += "<entry><id>" + e.id + "</id><title>" + (e.title.empty() ? "Package " + e.id : e.title) +
               "</title><published>" + now + "</published><updated>" + now + "</updated><sequence_id>" +
               std::to_string(e.sequence) + "</sequence_id><author><name>" + e.author + "</name><email>" + e.author +
               "@example.test</email></author>";
        if (e.enclosure) out += "<link rel=\"enclosure\" href=\"https://files.example.test/pkgs/" + e.id + "\"/>";
        if (!source.empty()) out += "<link rel=\"package\" href=\"" + source + "\"/>";
        out += "</entry>";
    }
    return out + "</feed>";
}

class InboxFixture : public StubbedAppFixture {
protected:
    void SetUp() override {
        StubbedAppFixture::SetUp();
        Core::getSettings();
        Core::setPayloadFolder(dir("payload"));
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);  // new downloads wait as "queued"
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        account = addAccount("Exchange", QString::fromStdString(stub->baseUrl()));
    }
    void TearDown() override {
        Qk::Core::Keychain::instance()->waitForBackground();
        account.reset();
        transfers.reset();
        accounts.reset();
        Core::setPayloadFolder(QString());
        AppFixture::TearDown();
    }

    // An account of the host, with a package service at the stand-in unless
    // packages is false.
    Core::SAccount addAccount(const QString& name, const QString& host, bool packages = true) {
        Core::SAccount a = Core::AccountManager::createAccount(name, host, "alice", "pw-alice");
        if (packages) a->setCrateoServiceDiscovery(discovery());
        accounts->insert(a);
        EXPECT_TRUE(accounts->findById(a->id())) << name.toStdString();
        return a;
    }
    static Core::CrateoServiceDiscovery discovery() {
        const QString base = QString::fromStdString(stub->baseUrl());
        Core::CrateoServiceDiscovery d;
        d.fromVariantMap({{Core::CrateoServiceDiscovery::kPackageAccessType, base + "/inbox.atom"},
                          {Core::CrateoServiceDiscovery::kIssueTokenType, base + "/issue-token"}});
        return d;
    }
    // The inbox answers these entries on its first page and nothing after.
    static void serve(const std::vector<Entry>& entries) {
        stub->route("GET", "/inbox.atom", 200, feedOf(entries));
        stub->route("GET", "/inbox.atom?page=2", 200, feedOf({}));
    }
    static size_t feedRequests() {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.path == "/inbox.atom") ++n;
        return n;
    }

    static bool waitUntil(const std::function<bool()>& condition, int seconds = 60) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    QSharedPointer<Core::TransferManager> transfers;
    QSharedPointer<Core::AccountManager> accounts;
    Core::SAccount account;
};

}  // namespace inboxtest
