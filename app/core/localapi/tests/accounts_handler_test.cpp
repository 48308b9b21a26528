// The accounts paths of the local API over a real loopback client, on the
// account manager's real data file and password store: the list and one
// account without secrets, the shapes that answer 404, capitals in the
// path, removal with its secrets, "showdialog" reaching the application,
// and the key rule on every path.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>

#include "AccountManager.h"
#include "AccountsHttpHandler.h"
#include "OnSmallDisk.h"
#include "localapi_support.h"
#include "qk/Keychain.h"

using localapi::Answer;

namespace {

// Records the sign-on tokens it is asked to delete.
class DeletingSso : public Core::ISsoAdapter {
public:
    // Keys are kept in call order, so a test can compare the whole list and catch an extra or
    // repeated deletion as well as a missing one.
    void deleteToken(const QString& key) override { deleted.append(key); }
    QStringList deleted;
};

// These names serve twice: as JSON fields that must not appear in an answer, and as the names
// under which the removal test looks up an account's entries in the keychain. A name added here is
// checked in both places.
const char* const kSecretKeys[] = {"password", "storage_password", "file_encryption_passphrase"};

// Tests send real HTTP requests through call(), then look past the answer at the account manager,
// the key-value table, the keychain and the recorded sign-on deletions.
class AccountsApi : public localapi::ServerFixture {
protected:
    // The base fixture comes first because it provides the server that the handler is registered
    // on. The adapter is new for each test, so its list of deleted tokens starts empty.
    void SetUp() override {
        ServerFixture::SetUp();
        sso = std::make_shared<DeletingSso>();
        Core::setSsoAdapter(sso);
        server->registerHandler(QStringLiteral("/v5/account"), new Core::AccountsHttpHandlerFactory());
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
    }
    void TearDown() override {
        // Keychain work started by a test may still be running in the background. It has to finish
        // before the manager is released and the base fixture takes down its surroundings.
        Qk::Core::Keychain::instance()->waitForBackground();
        accounts.reset();
        Core::setSsoAdapter(nullptr);
        ServerFixture::TearDown();
    }

    // An account with every secret set, stored.
    Core::SAccount add(const QString& name) {
        // The shared "pw-" prefix lets a test search an answer for all three secrets at once. The
        // two passwords missing here are set before insert(), so the account is complete when it
        // is stored.
        Core::SAccount account = Core::AccountManager::createAccount(name, QStringLiteral("https://srv.example"),
                                                                     QStringLiteral("user"), QStringLiteral("pw-1"));
        account->properties()->setStoragePassword(QStringLiteral("pw-2"));
        account->properties()->setFileEncryptionPassphrase(QStringLiteral("pw-3"));
        accounts->insert(account);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot be used in a function that returns the account.
        EXPECT_TRUE(accounts->contains(account->id()));
        return account;
    }

    // With withKey false no Authorization header is sent at all, so a key in the body is the sole
    // credential of the request.
    Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                bool withKey = true) {
        const std::string header = withKey ? "Authorization: Bearer " + key() + "\r\n" : std::string();
        return exchange(request(method, target, body, header));
    }

    // Tests for the presence of the field, not its content: a secret field with an empty value
    // counts as a leak too.
    static bool holdsSecret(const QJsonObject& account) {
        for (const char* name : kSecretKeys)
            if (account.contains(QLatin1String(name))) return true;
        // The token is set as a plain property in these tests, so it stays out of the list of
        // names that are looked up in the keychain.
        return account.contains(QStringLiteral("token"));
    }

    QSharedPointer<Core::AccountManager> accounts;
    std::shared_ptr<DeletingSso> sso;
};

// The account manager's data file on a small disk that the test fills.
using FullDiskAccountsApi = OnSmallDisk<AccountsApi>;

}  // namespace

TEST_F(AccountsApi, ListsAccountsInIdOrderWithoutSecrets) {
    Answer empty = call("GET", "/v5/account");
    EXPECT_EQ(200, empty.status);
    EXPECT_EQ(QJsonArray(), empty.json().value("data").toArray());

    const Core::SAccount a = add(QStringLiteral("Alpha"));
    const Core::SAccount b = add(QStringLiteral("Beta"));
    // A stored token is a secret too.
    a->properties()->setValue(QStringLiteral("token"), QStringLiteral("tok-1"));
    // The ids are not chosen by the test, so Alpha's need not sort before Beta's. The expected
    // order is worked out from the ids themselves.
    QStringList ids{a->id(), b->id()};
    ids.sort();

    // The trailing slash must reach the same list as the bare path used above.
    const Answer list = call("GET", "/v5/account/");
    EXPECT_EQ(200, list.status);
    EXPECT_FALSE(list.has("access-control-allow-origin"));
    const QJsonArray data = list.json().value("data").toArray();
    ASSERT_EQ(2, data.size());
    for (int i = 0; i < 2; ++i) {
        const QJsonObject account = data.at(i).toObject();
        EXPECT_EQ(ids.at(i), account.value("id").toString());
        EXPECT_EQ("https://srv.example", account.value("host").toString());
        EXPECT_FALSE(holdsSecret(account)) << list.body.toStdString();
    }
    // The raw text is searched as well, which catches a secret under an unexpected field name or
    // nested deeper than the fields checked above.
    EXPECT_FALSE(list.body.contains(QStringLiteral("pw-")));
    EXPECT_FALSE(list.body.contains(QStringLiteral("tok-1")));
}

TEST_F(AccountsApi, OneAccountByIdInAnyCaseAndUnknownIds) {
    const Core::SAccount a = add(QStringLiteral("Alpha"));
    const std::string id = a->id().toStdString();
    // The second target changes two things at once, capitals in the id and a trailing slash. The
    // answer must still carry the id as the manager holds it.
    for (const std::string& target : {"/v5/account/" + id, "/v5/account/" + a->id().toUpper().toStdString() + "/"}) {
        const Answer one = call("GET", target);
        EXPECT_EQ(200, one.status) << target;
        const QJsonObject account = one.json().value("data").toObject();
        EXPECT_EQ(a->id(), account.value("id").toString());
        EXPECT_EQ("Alpha", account.value("name").toString());
        EXPECT_FALSE(holdsSecret(account));
    }
    EXPECT_EQ(404, call("GET", "/v5/account/no-such-id").status);
}

TEST_F(AccountsApi, ShapesOutsideTheTableAnswer404) {
    const Core::SAccount a = add(QStringLiteral("Alpha"));
    const std::string id = a->id().toStdString();
    struct Case {
        const char* method;
        std::string target;
    } cases[] = {
        {"GET", "/v5/account/" + id + "/extra"},
        {"DELETE", "/v5/account"},
        {"DELETE", "/v5/account/" + id + "/extra"},
        {"PUT", "/v5/account/" + id},
        {"POST", "/v5/account/" + id},
        {"POST", "/v5/account"},
        {"POST", "/v5/account/showdialog/extra"},
    };
    for (const Case& c : cases) {
        const Answer answer = call(c.method, c.target);
        EXPECT_EQ(404, answer.status) << c.method << " " << c.target;
        EXPECT_EQ(404, answer.json().value("error").toObject().value("code").toInt());
    }
    // Two of the cases are DELETE requests, one of them with this account's id in its path, so a
    // 404 alone would not show that nothing was removed.
    EXPECT_TRUE(accounts->contains(a->id()));
}

TEST_F(AccountsApi, DeleteRemovesTheAccountWithItsSecrets) {
    const Core::SAccount a = add(QStringLiteral("Alpha"));
    const Core::SAccount b = add(QStringLiteral("Beta"));
    Qk::Core::Keychain::instance()->waitForBackground();
    QString stored;
    // Proves that the password really was in the keychain. Without this, the check after the
    // removal would also pass if it had never been stored.
    ASSERT_EQ(0,
              Qk::Core::Keychain::instance()->readPassword(accounts->keychainId(a->id(), "password"), stored).code());
    ASSERT_EQ("pw-1", stored);
    QSignalSpy removed(accounts.data(), &Core::AccountManager::removed);

    EXPECT_EQ(200, call("DELETE", "/v5/account/" + a->id().toStdString()).status);
    EXPECT_FALSE(accounts->contains(a->id()));
    EXPECT_TRUE(accounts->contains(b->id()));
    EXPECT_EQ(1, removed.count());
    EXPECT_EQ(QStringList{a->id()}, sso->deleted);
    QVariant row;
    EXPECT_NE(0, Core::getKVDatabase()->get(QStringLiteral("account"), a->id(), row).code());
    // Secrets are removed in the background too, so reading at once could still find them.
    Qk::Core::Keychain::instance()->waitForBackground();
    for (const char* name : kSecretKeys) {
        QString left;
        Qk::Core::Keychain::instance()->readPassword(accounts->keychainId(a->id(), QLatin1String(name)), left);
        EXPECT_TRUE(left.isEmpty()) << name;
    }

    // Nothing left to remove: the same answer, and nothing else changes.
    const Answer again = call("DELETE", "/v5/account/" + a->id().toStdString());
    EXPECT_EQ(200, again.status);
    EXPECT_EQ(QJsonObject(), again.json());
    EXPECT_EQ(200, call("DELETE", "/v5/account/no-such-id").status);
    // Still the one signal from the first request: neither the repeated removal nor the unknown id
    // announced anything.
    EXPECT_EQ(1, removed.count());
    EXPECT_TRUE(accounts->contains(b->id()));
}

TEST_F(AccountsApi, ShowDialogReachesTheApplication) {
    // The capitals in the path must not matter, while the account id in the body is passed on as
    // written.
    const Answer shown = call("POST", "/v5/account/ShowDialog", R"({"account": "acct-7"})");
    EXPECT_EQ(200, shown.status);
    EXPECT_EQ(QJsonObject(), shown.json());
    const Answer bare = call("POST", "/v5/account/showdialog", "not json");
    EXPECT_EQ(200, bare.status);
    // The request whose body is not JSON is recorded as well, so an unreadable body does not stop
    // the dialog.
    EXPECT_EQ(QStringList({"acct-7", ""}), app->shownAccounts);
}

// Every path of the table needs the key; refused requests change nothing.
TEST_F(AccountsApi, EveryPathNeedsTheKey) {
    const Core::SAccount a = add(QStringLiteral("Alpha"));
    const std::string one = "/v5/account/" + a->id().toStdString();
    // The last case carries a wrong key in the body and must get the same status and message as a
    // request with no key.
    struct Case {
        const char* method;
        std::string target;
        std::string body;
    } cases[] = {
        {"GET", "/v5/account", ""},
        {"GET", one, ""},
        {"DELETE", one, ""},
        {"POST", "/v5/account/showdialog", R"({"account": "x"})"},
        {"POST", "/v5/account/showdialog", R"({"account": "x", "authorization_key": "wrong"})"},
    };
    for (const Case& c : cases) {
        const Answer answer = call(c.method, c.target, c.body, false);
        EXPECT_EQ(401, answer.status) << c.method << " " << c.target;
        EXPECT_EQ("authorization_key required",
                  answer.json().value("error").toObject().value("user_message").toString());
        EXPECT_FALSE(answer.has("access-control-allow-origin"));
    }
    EXPECT_TRUE(accounts->contains(a->id()));
    EXPECT_TRUE(app->shownAccounts.isEmpty());
    // The key in the body is accepted as well.
    const Answer keyed =
        call("POST", "/v5/account/showdialog", R"({"account": "y", "authorization_key": ")" + key() + "\"}", false);
    EXPECT_EQ(200, keyed.status);
    // Holding "y" alone also confirms that neither refused request with "x" reached the
    // application later.
    EXPECT_EQ(QStringList{"y"}, app->shownAccounts);
}

// A removal that cannot be written removed nothing: answered as not saved,
// the account, its row, its secrets and its sign-in stay; once there is
// room the removal goes through.
TEST_F(FullDiskAccountsApi, ARemovalThatCannotBeStoredRemovesNothing) {
    const Core::SAccount a = add(QStringLiteral("Alpha"));
    // The password has to be in the keychain before the removal is tried, since its survival is
    // checked below.
    Qk::Core::Keychain::instance()->waitForBackground();
    QSignalSpy removed(accounts.data(), &Core::AccountManager::removed);
    const std::string target = "/v5/account/" + a->id().toStdString();

    // Fatal on failure: with room left on the disk the removal would succeed and the checks below
    // would mean nothing.
    ASSERT_TRUE(disk->fill());
    const Answer refused = call("DELETE", target);
    EXPECT_EQ(500, refused.status);
    // The part after the colon is SQLite's own text for a full database, passed on to the caller.
    EXPECT_EQ("The removal of the account could not be saved: database or disk is full",
              refused.json().value("error").toObject().value("user_message").toString().toStdString());
    EXPECT_TRUE(accounts->contains(a->id()));
    EXPECT_EQ(0, removed.count());
    EXPECT_TRUE(sso->deleted.isEmpty());
    EXPECT_EQ(200, call("GET", target).status);

    disk->makeRoom();
    QVariant row;
    // Row and password are read before the second attempt, so they show what the refused removal
    // left behind.
    EXPECT_EQ(0, Core::getKVDatabase()->get(QStringLiteral("account"), a->id(), row).code());
    QString password;
    EXPECT_EQ(0,
              Qk::Core::Keychain::instance()->readPassword(accounts->keychainId(a->id(), "password"), password).code());
    EXPECT_EQ("pw-1", password);

    EXPECT_EQ(200, call("DELETE", target).status);
    EXPECT_FALSE(accounts->contains(a->id()));
    // One signal over both attempts, and it belongs to the one that was stored.
    EXPECT_EQ(1, removed.count());
    EXPECT_NE(0, Core::getKVDatabase()->get(QStringLiteral("account"), a->id(), row).code());
}
