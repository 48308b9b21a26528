// The path, address and map helpers under both separator profiles, map to
// JSON, the connection record of cloud and Node accounts, and the account
// defaults of a new sync task.
#include <gtest/gtest.h>

#include <QDir>
#include <QSize>

#include "FakeSso.h"
#include "QtApp.h"
#include "ScopedSeparatorProfile.h"
#include "TempDir.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SyncJson.h"
#include "model/SyncProperties.h"
#include "qk/Utils.h"

using Tav::Core::Utils;

namespace {

// Path helpers run the same inputs under a Windows and a Posix separator profile, which is
// process-wide state switched by a scoped object. The account tests feed property maps to the code
// that builds connection records and task defaults, with a fake sign-on service supplying tokens
// and user names. They also set a global payload folder, which has to be put back before the test
// ends.
struct JoinCase {
    const char* a;
    const char* b;
    // Asks for the separators of the active profile in the result; without it the Windows result
    // uses forward slashes.
    bool native;
    const char* windows;
    const char* posix;
};

TEST(SyncHelpers, JoinPathUnderBothProfiles) {
    // One slash is left at the seam: "x/" and "/y/" give "x/y". An empty first part returns the
    // second untouched, so "/y/" keeps both slashes. Under Posix a backslash is an ordinary
    // character, which is why "C:\d\" and "\e\" keep theirs around the added slash.
    const JoinCase cases[] = {
        {"x/", "/y/", false, "x/y", "x/y"},
        {"x", "///", false, "x", "x"},
        {"", "/y/", false, "/y/", "/y/"},
        {"", "", false, "", ""},
        {"a\\b", "c", false, "a/b/c", "a\\b/c"},
        {"C:/d", "e", true, "C:\\d\\e", "C:/d/e"},
        {"C:\\d\\", "\\e\\", true, "C:\\d\\e", "C:\\d\\/\\e\\"},
        {"a", "", true, "a", "a"},
        {"/", "name", false, "/name", "/name"},
    };
    for (const JoinCase& c : cases) {
        {
            // The inner block ends this profile before the Posix one starts, so the two never
            // overlap.
            ScopedSeparatorProfile windows(Utils::SeparatorProfile::Windows);
            EXPECT_EQ(Utils::joinPath(c.a, c.b, c.native), QString(c.windows)) << c.a << " + " << c.b;
        }
        ScopedSeparatorProfile posix(Utils::SeparatorProfile::Posix);
        EXPECT_EQ(Utils::joinPath(c.a, c.b, c.native), QString(c.posix)) << c.a << " + " << c.b;
    }
    // Proves that the scoped objects put the earlier profile back; a leftover Windows profile
    // would change the results of later tests.
    EXPECT_EQ(Utils::separatorProfile(), Utils::SeparatorProfile::Posix);
}

TEST(SyncHelpers, NormalizeHostUrl) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"  Node.Example:9092 ", "https://node.example:9092"},
                 {"HTTPS://Host/Path", "https://host/path"},
                 {"HTTP://h", "http://h"},
                 {"   ", ""},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(Utils::normalizeHostUrl(c.in), QString(c.out)) << c.in;
}

TEST(SyncHelpers, EnsureAndRemoveKeys) {
    // Values that are falsy but real, 0 and false, sit beside a null text to show that the test
    // for "missing" is null or absent, not falsy.
    QVariantMap map{{"zero", 0}, {"no", false}, {"null", QVariant(QString())}, {"text", "t"}, {"gone", 1}};
    const QString ensure[] = {"zero", "no", "null", "absent", "text"};
    // The count is passed separately and must match the array length.
    Utils::ensureKeys(map, ensure, 5);
    EXPECT_EQ(map.value("zero"), QVariant(0));
    EXPECT_EQ(map.value("no"), QVariant(false));
    EXPECT_EQ(map.value("text").toString(), "t");
    for (const char* key : {"null", "absent"}) {
        EXPECT_EQ(map.value(key).type(), QVariant::String) << key;
        // Qt tells a null string from an empty one. Both compare equal to "", so this check is
        // what shows that the null was replaced.
        EXPECT_FALSE(map.value(key).isNull()) << key;
        EXPECT_EQ(map.value(key).toString(), "") << key;
    }
    const QString remove[] = {"gone", "never"};
    Utils::removeKeys(map, remove, 2);
    EXPECT_FALSE(map.contains("gone"));
    // Five entries at the start, one added for "absent" and one removed with "gone" leave five.
    // Removing the unknown key "never" has no effect.
    EXPECT_EQ(map.size(), 5);
}

TEST(SyncHelpers, MapToJson) {
    EXPECT_EQ(tavelamirra::toJson(QVariantMap{{"a", 1}, {"b", QStringList{"x"}}}), "{ \"a\" : 1, \"b\" : [ \"x\" ] }");
    try {
        // A QSize has no JSON form, so the conversion must throw instead of writing an incomplete
        // document.
        tavelamirra::toJson(QVariantMap{{"bad", QVariant::fromValue(QSize(1, 1))}});
        FAIL() << "no throw";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(e.code(), 2);
    }
}

class ConnectionTest : public ::testing::Test {
protected:
    // Runs before each test body, so the Qt application object exists before any account code is
    // used.
    ConnectionTest() { ensureQtApp(); }
};

TEST_F(ConnectionTest, FromAccountForNodeAndCloudAccounts) {
    ScopedSso sso;
    sso.fake->knownAccount = "id-work";  // tokens are kept by account id
    sso.fake->token = "bearer";
    sso.fake->signedInUser = "me@example.org";
    // The version "2" entry named "node" is what selects this address over the plain host.
    const QVariantMap caps{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example/v2"}}}}};

    Core::AccountProperties node(QVariantMap{{"id", "id-work"},
                                             {"name", "Work"},
                                             {"host", "node.example"},
                                             {"user", "alice"},
                                             {"password", "pw"},
                                             {"node_services", caps},
                                             {"storage_type", "Windows Azure"},
                                             {"storage_host", "acct"},
                                             {"storage_password", "k"}});
    const tavelamirra::ConnectionInfo info = tavelamirra::ConnectionInfo::fromAccount(node);
    EXPECT_EQ(info.user, "alice");
    EXPECT_EQ(info.password, "pw");
    // The address comes from the services document, not from "host".
    EXPECT_EQ(info.url, "https://node.example/v2");
    // The storage address is put together from the storage type, host and password. The cloud
    // account further down has none of these fields and gets an empty text.
    EXPECT_EQ(info.storageUrl, "azu://acct:k@blob.core.windows.net");
    EXPECT_EQ(info.application, "");
    EXPECT_EQ(info.token, "bearer");
    // The token lookup must not allow a window, since a connection record can be wanted when no
    // user is there to answer.
    EXPECT_FALSE(sso.fake->lastAllowWindow);
    EXPECT_EQ(info.accessKey, "");

    // Without a version-2 node entry (or any document) the host serves.
    Core::AccountProperties bare(QVariantMap{{"name", "Other"}, {"host", "https://bare.example"}});
    EXPECT_EQ(tavelamirra::ConnectionInfo::nodeUrl(bare), "https://bare.example");

    // A cloud host never reads its document.
    const QString cloudHost = "https://acme" + Core::AccountProperties::kCloudHostSuffixes.at(0);
    // The same services document is supplied on purpose: the result must ignore it and keep the
    // host.
    Core::AccountProperties cloud(QVariantMap{{"id", "id-work"},
                                              {"name", "Work"},
                                              {"host", cloudHost},
                                              {"authentication_type", "OAUTH"},
                                              {"user", "stored"},
                                              {"node_services", caps}});
    const tavelamirra::ConnectionInfo c = tavelamirra::ConnectionInfo::fromAccount(cloud);
    EXPECT_EQ(c.url, cloudHost);
    // For this account the signed-in user wins over the "stored" name in the properties.
    EXPECT_EQ(c.user, "me@example.org");
    EXPECT_EQ(c.storageUrl, "");
}

TEST_F(ConnectionTest, ApplyAccountDefaults) {
    TempDir tmp;
    const QString payload = QString::fromStdString(tmp.path());
    // This folder is global, and the default local folder is built below it from the account name
    // and "Sync".
    Core::setPayloadFolder(payload);
    auto account = std::make_shared<Core::AccountProperties>(QVariantMap{{"name", "Work"}, {"host", "h"}});

    auto fresh = std::make_shared<tavelamirra::SyncProperties>();
    tavelamirra::applyAccountDefaults(fresh, account);
    EXPECT_EQ(fresh->accountId(), account->id());
    EXPECT_EQ(fresh->accountName(), "Work");
    EXPECT_EQ(fresh->localdir(), payload + "/Work/Sync");

    // A folder that was already chosen is kept, while the account id is still filled in. This call
    // also passes a live account instead of a properties pointer.
    auto chosen = std::make_shared<tavelamirra::SyncProperties>(QVariantMap{{"localdir", "/mine"}});
    Core::Account live(account);
    tavelamirra::applyAccountDefaults(chosen, live);
    EXPECT_EQ(chosen->localdir(), "/mine");
    EXPECT_EQ(chosen->accountId(), account->id());

    {
        ScopedSeparatorProfile windows(Utils::SeparatorProfile::Windows);
        auto native = std::make_shared<tavelamirra::SyncProperties>();
        tavelamirra::applyAccountDefaults(native, account);
        // Every separator is turned, including those in the payload folder itself, so the path is
        // never mixed.
        EXPECT_EQ(native->localdir(), QString(payload + "/Work/Sync").replace('/', '\\'));
    }
    // Clears the global folder, which would otherwise point into a temporary directory for later
    // tests.
    Core::setPayloadFolder(QString());
}

}  // namespace
