// The live account object: signals, validation, service predicates, feed,
// token and base addresses, and the revalidation line.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"

using Core::Account;
using Core::AccountProperties;
using Core::CrateoServiceDiscovery;
using Core::FilesServiceDiscovery;
using Core::NodeApiCaps;

namespace {

const QString kHost = QStringLiteral("https://node.example");

QVariantMap apis(const QVariantList& entries, const QVariantList& capabilities = QVariantList()) {
    QVariantMap doc{{"apis", entries}};
    if (!capabilities.isEmpty()) doc.insert("capabilities", capabilities);
    return doc;
}
QVariantMap api(const QString& name, const QString& version, const QString& url = QString()) {
    return QVariantMap{{"name", name}, {"version", version}, {"url", url}};
}

class AccountTest : public ::testing::Test {
protected:
    AccountTest() { ensureQtApp(); }

    std::unique_ptr<Account> make(const QVariantMap& extra = QVariantMap()) {
        QVariantMap v{{"name", "Work"}, {"host", kHost}, {"user", "u"}, {"password", "p"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) v.insert(it.key(), it.value());
        auto a = std::make_unique<Account>(v);
        a->loadServices();
        return a;
    }
};

TEST_F(AccountTest, StateChangesEmitStatusThenProperty) {
    auto a = make();
    QStringList order;
    QObject::connect(a.get(), &Account::statusChanged,
                     [&](QString id, QString message) { order << "status:" + message + ":" + id.left(5); });
    QObject::connect(a.get(), &Account::propertyChanged, [&](QString id, QString key, QVariant value) {
        order << key + "=" + value.toString() + ":" + id.left(5);
    });
    const QString id5 = a->id().left(5);

    a->properties()->setState("error");
    a->properties()->setUser("v");
    a->properties()->setUser("v");  // same value: nothing
    EXPECT_EQ(order, QStringList({"status:error:" + id5, "state=error:" + id5, "user=v:" + id5}));
}

TEST_F(AccountTest, ValidationAndErrors) {
    RecordingLog log;
    auto none = make();
    EXPECT_EQ(none->validate(), "No services available");
    none->setError("boom");
    EXPECT_EQ(none->properties()->state(), "active");
    EXPECT_TRUE(log.has("ERROR: No services available"));
    EXPECT_EQ(none->inboxFeedUrl(), "");
    EXPECT_EQ(none->issueTokenUrl(), "");
    EXPECT_EQ(none->crateoBaseUrl(), kHost);

    auto sync = make({{"node_services", apis({}, {QVariantMap{{"name", "sync"}, {"value", true}}})}});
    EXPECT_EQ(sync->validate(), "");
    QSignalSpy status(sync.get(), &Account::statusChanged);
    sync->setError("server down");
    EXPECT_EQ(sync->properties()->state(), "error");
    EXPECT_EQ(sync->properties()->errorMessage(), "server down");
    sync->refreshError();
    EXPECT_EQ(sync->properties()->state(), "active");
    EXPECT_EQ(sync->properties()->errorMessage(), "");
    EXPECT_EQ(status.count(), 2);

    Account empty(std::shared_ptr<AccountProperties>{});
    EXPECT_EQ(empty.validate(), "Null properties");
}

TEST_F(AccountTest, ServicePredicates) {
    auto plain = make();
    EXPECT_FALSE(plain->supportsNodeApiV2());
    EXPECT_FALSE(plain->supportsPackages());
    EXPECT_FALSE(plain->supportsSync());

    auto node = make({{"node_services", apis({api("node", "1"), api("node", "2", "https://n/v2")})},
                      {"storage_type", "Windows Azure"}});
    EXPECT_TRUE(node->supportsNodeApiV2());
    EXPECT_TRUE(node->hasExternalStorage());
    EXPECT_FALSE(node->supportsPackages());

    auto package = make({{"node_services", apis({api("package", "2")})}});
    EXPECT_TRUE(package->supportsPackages());

    auto defaultStorage =
        make({{"node_services", apis({api("node", "2")}, {QVariantMap{{"name", "sync"}, {"value", true}}})},
              {"storage_type", "Default"}});
    EXPECT_FALSE(defaultStorage->hasExternalStorage());
    EXPECT_TRUE(defaultStorage->supportsSync());

    auto cloud = make({{"host", "https://acme" + AccountProperties::kCloudHostSuffixes.at(1)}});
    EXPECT_TRUE(cloud->isCloudAccount());
    EXPECT_TRUE(cloud->supportsPackages());
    EXPECT_TRUE(cloud->supportsSync());

    auto shares = make({{"node_services", QVariantMap{{"apis", QVariantList()}, {"application", "shares2"}}},
                        {"host_trust_state", "trusted"}});
    EXPECT_TRUE(shares->isShares2());
    EXPECT_TRUE(shares->isHostTrusted());
    EXPECT_FALSE(shares->isHostRestricted());

    auto onDemand = make({{"host", "https://x." + Account::kOnDemandHostSuffix}});
    EXPECT_TRUE(onDemand->isOnDemandHost());
    EXPECT_EQ(onDemand->hostName(), "x." + Account::kOnDemandHostSuffix);
    EXPECT_FALSE(plain->isOnDemandHost());
}

TEST_F(AccountTest, FeedTokenAndBaseUrls) {
    CrateoServiceDiscovery crateo;
    crateo.fromVariantMap({{CrateoServiceDiscovery::kPackageAccessType, "https://c/inbox"},
                           {CrateoServiceDiscovery::kIssueTokenType, "https://c/token"}});

    auto package = make({{"node_services", apis({api("package", "2")})}});
    EXPECT_EQ(package->sentFeedUrl(), kHost + "/tavela/crateo/sent.atom");
    EXPECT_EQ(package->archiveFeedUrl(), kHost + "/tavela/crateo/archive.atom");
    // Without discovered addresses: the fixed paths, never the bare host.
    EXPECT_EQ(package->inboxFeedUrl(), kHost + "/tavela/crateo/inbox.atom");
    EXPECT_EQ(package->issueTokenUrl(), kHost + "/tavela/crateo/issue-token");
    EXPECT_EQ(package->crateoBaseUrl(), kHost);

    QSignalSpy changed(package.get(), &Account::propertyChanged);
    package->setCrateoServiceDiscovery(crateo);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(package->properties()->crateoServices(), crateo.toVariantMap());
    EXPECT_EQ(package->inboxFeedUrl(), "https://c/inbox");
    EXPECT_EQ(package->issueTokenUrl(), "https://c/token");
    EXPECT_EQ(package->crateoBaseUrl(), kHost + "/tavela/crateo");

    // A Node API version 2 server keeps its host as base.
    auto node = make({{"node_services", apis({api("node", "2")})}, {"crateo_services", crateo.toVariantMap()}});
    EXPECT_EQ(node->crateoBaseUrl(), kHost);

    // A cloud account reads the Files API address; an empty package-access
    // entry replaces it and the fixed path follows.
    const QString cloudHost = "https://acme" + AccountProperties::kCloudHostSuffixes.at(0);
    auto cloud = make({{"host", cloudHost}, {"files_services", QVariantMap{{"API_URL", "https://api.files/"}}}});
    EXPECT_EQ(cloud->inboxFeedUrl(), "https://api.files/");
    CrateoServiceDiscovery other;
    other.fromVariantMap({{"x", "y"}});
    cloud->setCrateoServiceDiscovery(other);
    EXPECT_EQ(cloud->inboxFeedUrl(), cloudHost + "/tavela/crateo/inbox.atom");
}

TEST_F(AccountTest, LoadServicesLogsRevalidationAndKeepsTheOthers) {
    RecordingLog log;
    auto a = make({{"node_services", QVariantMap{{"application", "x"}}},
                   {"files_services", QVariantMap{{"API_URL", "https://f"}}},
                   {"crateo_services", QVariantMap{{"t", "u"}}}});
    EXPECT_TRUE(log.has("INFO: Revalidation required for account Work (apis element missing)"));
    EXPECT_EQ(a->filesServiceDiscovery().value("API_URL"), "https://f");
    EXPECT_EQ(a->crateoServiceDiscovery().value("t"), "u");
    EXPECT_TRUE(a->supportsPackages());

    // A second load rebuilds rather than appends.
    a->properties()->setNodeServices(apis({api("node", "2")}));
    a->loadServices();
    a->loadServices();
    EXPECT_EQ(a->nodeApiCaps().apis().size(), 1);

    NodeApiCaps caps;
    caps.fromVariantMap(apis({api("node", "3")}));
    a->setNodeApiCaps(caps);
    EXPECT_EQ(a->properties()->nodeServices(), caps.toVariantMap());
    EXPECT_FALSE(a->supportsNodeApiV2());
}

}  // namespace
