// The transfer record: defaults, rate policy, states, deep merges, drex URLs,
// the version-1 migration and the secure keys.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <vector>

#include "LegacyCrypt.h"

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/DrexUrl.h"
#include "model/Exceptions.h"
#include "model/TransferProperties.h"
#include "qk/Utils.h"

namespace {

using Core::TransferProperties;

// Checks the transfer record from its defaults through merges, state moves and drex URLs to the
// migration of version-1 passwords. Most tests start from a record at version 2, which keeps the
// migration out, then feed it a map or a URL and read single keys back. Tables of cases are used
// where one input maps to one stored value. Refused input is checked twice over: for the error
// raised or logged, and for a record that stays as it was. The fixture only makes sure a Qt
// application exists.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

TEST_F(TransferTest, DefaultsOfANewRecord) {
    RecordingLog log;
    TransferProperties t;
    EXPECT_EQ(t.version(), 2);
    // A record built without a version passes through the version-1 migration exactly once and
    // comes out at version 2, even with no password to convert.
    EXPECT_EQ(log.lines.filter("Migrating transfer passwords to secure storage from version 1").size(), 1);
    const struct {
        const char* key;
        QVariant want;
    } cases[] = {{"operation", "pull"},
                 {"rate_policy", "fair"},
                 {"rate_priority", 2},
                 {"host_port", 22u},
                 {"udp_port", 33001u},
                 {"datagram_size", 1492u},
                 {"http_port", 80u},
                 {"resume_check", "sparse"},
                 {"type", "normal"},
                 {"transfer_mode", "normal"},
                 {"authentication_method", "password"},
                 {"allow_dialogs", true},
                 {"auto_detect_path_mtu", true},
                 {"state", "new"},
                 {"progress", 0.0},
                 {"paths", QVariantList()},
                 {"rate_history", QVariantList()},
                 {"delete_upload_files_on_complete", false},
                 {"should_save_credentials", false}};
    for (const auto& c : cases) EXPECT_EQ(t.value(c.key), c.want) << c.key;
    // These keys have no default at all: value() is invalid for them, which callers can tell from
    // a stored empty text.
    for (const char* none : {"host_password", "passphrase", "encryption_cipher", "tags", "node_id"})
        EXPECT_FALSE(t.value(none).isValid()) << none;
    // The comparison covers the order of the names as well as the names themselves.
    EXPECT_EQ(t.secureKeys(), QStringList({"host_password", "passphrase", "token", "cookie"}));
    EXPECT_EQ(t.transferMode(), "normal");
    // An empty mode does not blank the field; it reads back as "normal".
    t.setTransferMode("");
    EXPECT_EQ(t.transferMode(), "normal");
}

TEST_F(TransferTest, RatePolicyNormalisation) {
    // The older names are matched whatever their case: "HIGH" becomes "fair" with priority 1,
    // while "LOW" becomes "trickle" and leaves the priority at 2. An unknown name such as "Turbo"
    // is kept as it is, capital letter included.
    const struct {
        const char* in;
        const char* policy;
        int priority;  // after a record that starts at 2
    } cases[] = {{"trickle", "trickle", 2}, {"HIGH", "fair", 1}, {"Fixed", "fixed", 2},
                 {"LOW", "trickle", 2},     {"Fair", "fair", 2}, {"Turbo", "Turbo", 2}};
    for (const auto& c : cases) {
        // Each row needs a new record, since the priority 1 set by "HIGH" would otherwise carry
        // over into the rows after it.
        TransferProperties t(QVariantMap{{"version", 2}});
        t.setValues(QVariantMap{{"rate_policy", c.in}});
        EXPECT_EQ(t.ratePolicy(), c.policy) << c.in;
        EXPECT_EQ(t.ratePriority(), c.priority) << c.in;
    }
    // The same policy given at construction instead of through a merge.
    TransferProperties stored(QVariantMap{{"version", 2}, {"rate_policy", "trickle"}});
    EXPECT_EQ(stored.ratePolicy(), "trickle");
}

TEST_F(TransferTest, StatesAndFailures) {
    TransferProperties t(QVariantMap{{"version", 2}});
    t.setState("running");
    // One call stores code and message and also moves the state, so the state left behind,
    // "running", becomes the previous one.
    t.setFailed(1011, "crashed");
    EXPECT_EQ(t.state(), "failed");
    EXPECT_EQ(t.previousState(), "running");
    EXPECT_EQ(t.errorCode(), 1011);
    EXPECT_EQ(t.errorMessage(), "crashed");
    // A retry keeps the error so that it can still be shown; the move to "initializing" clears
    // both code and message.
    t.setState("retrying");
    EXPECT_EQ(t.errorCode(), 1011);
    t.setState("initializing");
    EXPECT_EQ(t.errorCode(), 0);
    EXPECT_EQ(t.errorMessage(), "");
    // A state that arrives in a merged map is tracked like one set through setState: the state
    // before it is recorded as the previous one.
    t.setValues(QVariantMap{{"state", "running"}, {"error_code", 5}});
    EXPECT_EQ(t.previousState(), "initializing");
}

TEST_F(TransferTest, DeepMergeOfMaps) {
    TransferProperties t;
    QVariantMap target{{"a", QVariantMap{{"b", 1}}}, {"n", 1}, {"keep", "k"}};
    // Maps found under the same key are joined level by level: "a" holds b=1 and gains c=2. Plain
    // values are replaced, so n goes from 1 to 2, and keys that only the target has stay.
    t.mergeMaps(target, QVariantMap{{"a", QVariantMap{{"c", 2}}}, {"n", 2}, {"new", "x"}});
    EXPECT_EQ(target.value("a").toMap(), (QVariantMap{{"b", 1}, {"c", 2}}));
    EXPECT_EQ(target.value("n").toInt(), 2);
    EXPECT_EQ(target.value("new").toString(), "x");
    EXPECT_EQ(target.value("keep").toString(), "k");

    QVariantMap same = target;
    // The two empty cases: an empty source changes nothing, and an empty target ends up equal to
    // the source.
    t.mergeMaps(target, QVariantMap());
    EXPECT_EQ(target, same);
    QVariantMap empty;
    t.mergeMaps(empty, same);
    EXPECT_EQ(empty, same);
    // A map in the target replaced by a plain value of the source.
    QVariantMap m{{"a", QVariantMap{{"b", 1}}}};
    t.mergeMaps(m, QVariantMap{{"a", "flat"}});
    EXPECT_EQ(m.value("a").toString(), "flat");

    t.setTags(QVariantMap{{"app", QVariantMap{{"x", 1}}}});
    // Stored tags follow the same deep rule. A shallow merge would replace the whole "app" map and
    // lose x.
    t.mergeTags(QVariantMap{{"app", QVariantMap{{"y", 2}}}});
    EXPECT_EQ(t.tags().value("app").toMap(), (QVariantMap{{"x", 1}, {"y", 2}}));
}

TEST_F(TransferTest, ParseInputUrl) {
    TransferProperties t(QVariantMap{{"version", 2}});
    // Tags travel as JSON in base64. The result is percent-encoded when it goes into the URL,
    // because base64 may contain +, / and =, which have their own meaning in a query.
    const QString tags = QString::fromLatin1(QByteArray(R"({"note":{"k":"v"}})").toBase64());
    const QString url =
        "DREX://bob:pw@h.example:2200/dir/file?port=4000&policy=low&targetrate=10p&enc=aes-256"
        "&resumecheck=attributes&preserve-times=yes&token=tk&cookie=ck&sshfp=f1&tags64=" +
        QUrl::toPercentEncoding(tags);
    // One URL covers many settings at once; the scheme in capitals shows that its case does not
    // matter.
    t.parseInputUrl(url);
    EXPECT_EQ(t.input(), url);
    EXPECT_EQ(t.host(), "h.example");
    EXPECT_EQ(t.hostPort(), 2200u);
    // Two ports are in play: the one after the host name, 2200, is the host port, while "port" in
    // the query, 4000, is the UDP port.
    EXPECT_EQ(t.udpPort(), 4000u);
    EXPECT_EQ(t.hostUser(), "bob");
    EXPECT_EQ(t.hostPassword(), "pw");
    EXPECT_EQ(t.token(), "tk");
    EXPECT_EQ(t.cookie(), "ck");
    // Query values pass through the same naming rules as merged ones: "low" is stored as
    // "trickle", and further down "attributes" as "attribute".
    EXPECT_EQ(t.ratePolicy(), "trickle");
    // "10p" is split into the number 10 and a flag that marks it as a percentage.
    EXPECT_EQ(t.targetRate(), 10u);
    EXPECT_TRUE(t.targetRateIsPercentage());
    EXPECT_EQ(t.encryptionCipher(), "aes-256");
    EXPECT_EQ(t.resumeCheck(), "attribute");
    // The single preserve-times parameter switches on all four time flags.
    EXPECT_TRUE(t.preserveAccessTime() && t.preserveCreationTime() && t.preserveModificationTime() &&
                t.preserveSourceAccessTime());
    EXPECT_EQ(t.sshFp(), "f1");
    EXPECT_EQ(t.authenticationMethod(), "password");
    EXPECT_EQ(t.tags().value("note").toMap().value("k").toString(), "v");
    // The path becomes one source entry, without the query.
    EXPECT_EQ(t.paths(), (QVariantList{QVariantMap{{"source", "/dir/file"}}}));

    // Refusals leave the record as it was, and never show the password.
    for (const QString& bad : {QString("https://u:secret@h/p"), QString("drexo://u:secret@h/p")}) {
        try {
            t.parseInputUrl(bad);
            // FAIL() leaves the test at once, so a URL that is wrongly accepted cannot pass
            // unnoticed.
            FAIL() << "no throw";
        } catch (const Core::PropertiesException& e) {
            EXPECT_EQ(e.code(), 1);
            EXPECT_TRUE(e.message().startsWith("Input is not a drex url: ")) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains("secret"));
        }
    }
    // The input of the last accepted URL is still there, so a refusal comes before anything is
    // stored.
    EXPECT_EQ(t.input(), url);

    TransferProperties key(QVariantMap{{"version", 2}});
    // With auth=no the method switches to public_key and the password is filled with a fixed text,
    // although the URL carries none.
    key.parseInputUrl("drex://u@h/p?auth=no&enc=aes-192");
    EXPECT_EQ(key.authenticationMethod(), "public_key");
    EXPECT_EQ(key.hostPassword(), "_ctmreg-rbx_");
    EXPECT_FALSE(key.value("encryption_cipher").isValid());  // 192 fills nothing
}

TEST_F(TransferTest, SourcePathsFromUrls) {
    TransferProperties t(QVariantMap{{"version", 2}});
    t.setSourcePathsFromDrexUrl(
        {"drex://first@h1/a/b?port=5000", "file:///c/d", "drex://second@h2//e", "https://x/y", "drexe://h3/f%20g"});
    // Each source gives one entry, in the order of the list, and percent escapes are decoded:
    // "/f%20g" is stored as "/f g".
    EXPECT_EQ(t.paths(), (QVariantList{QVariantMap{{"source", "/a/b"}}, QVariantMap{{"source", "//c/d"}},
                                       QVariantMap{{"source", "//e"}}, QVariantMap{{"source", "/"}},
                                       QVariantMap{{"source", "/f g"}}}));
    EXPECT_EQ(t.host(), "h1");  // only the first URL's settings
    EXPECT_EQ(t.hostUser(), "first");
    EXPECT_EQ(t.udpPort(), 5000u);

    const QVariantList before = t.paths();
    // One refused URL rejects the whole list: the first is fine on its own, yet its path is not
    // stored either.
    EXPECT_THROW(t.setSourcePathsFromDrexUrl({"drex://h/ok", "drexo://h/x"}), Core::PropertiesException);
    EXPECT_EQ(t.paths(), before);

    RecordingLog log;
    // An empty list is no exception, only a logged error, and it does not clear the paths already
    // there.
    t.setSourcePathsFromDrexUrl({});
    EXPECT_TRUE(log.has("ERROR: TransferProperties::setSourcePathsFromDrexUrl() - sources list is empty."));
    EXPECT_EQ(t.paths(), before);
}

TEST_F(TransferTest, ApplyDrexUrlObjects) {
    // Each row applies one URL and checks one key, so a parameter with two effects has two rows:
    // pathmtu=1300 sets the datagram size and also turns the automatic detection off. The row
    // without parameters shows that resume_check ends as "sparse" when the URL says nothing.
    const struct {
        const char* url;
        const char* key;
        QVariant want;
    } cases[] = {
        {"drex://h/p?policy=fixed", "rate_policy", "fixed"},
        {"drex://h/p?adapt=yes", "rate_policy", "fair"},
        {"drex://h/p?enc=aes128", "encryption_cipher", "aes-128"},
        {"drex://h/p?enc=nonsense", "encryption_cipher", "none"},
        {"drex://h/p?resumecheck=full", "resume_check", "full"},
        {"drex://h/p", "resume_check", "sparse"},
        {"drex://h/p?pathmtu=1300", "datagram_size", 1300u},
        {"drex://h/p?pathmtu=1300", "auto_detect_path_mtu", false},
        {"drex://h/p?fallback=yes&httpport=8080", "http_port", 8080u},
        {"drex://h/p?fallback=yes", "http_fallback_allowed", true},
        {"drex://h/p?bwcap=77", "bandwidth_cap", 77ull},
        {"drex://h/p?minrate=3p&lockminrate=yes", "minimum_locked", true},
        {"drex://h/p?createpath=true", "create_path", true},
        {"drex://h/p?protect=yes", "content_protection", true},
    };
    for (const auto& c : cases) {
        TransferProperties t(QVariantMap{{"version", 2}});
        // The unique_ptr takes over the object made by fromString and frees it after each row;
        // applyDrexUrl only gets a reference.
        std::unique_ptr<Tav::Drex::DrexUrl> url(Tav::Drex::DrexUrl::fromString(c.url));
        t.applyDrexUrl(*url);
        EXPECT_EQ(t.value(c.key), c.want) << c.url << " " << c.key;
    }
}

// Encrypts as a version-1 transfer record did: host and user are appended to the legacy key text,
// so a password can be read back only with the same pair.
QString legacyEncrypt(const std::string& plain, const std::string& host, const std::string& user) {
    return legacyEncryptWith(Tav::Core::Utils::legacyKeyText() + QString::fromStdString(host + user), plain);
}

TEST_F(TransferTest, VersionOneMigration) {
    RecordingLog log;
    // Host and user belong in the same map as the passwords, because the migration needs both to
    // build the key.
    TransferProperties old(QVariantMap{{"version", 1},
                                       {"host", "h.example"},
                                       {"host_user", "bob"},
                                       {"host_password", legacyEncrypt("s3cret", "h.example", "bob")},
                                       {"passphrase", legacyEncrypt("content key", "h.example", "bob")}});
    EXPECT_EQ(old.hostPassword(), "s3cret");
    EXPECT_EQ(old.passphrase(), "content key");
    EXPECT_EQ(old.version(), 2);

    // Encrypted for "other" and "user" while the record has host "h" and no user, so the keys
    // differ. The stored text stays unchanged and the version still moves to 2.
    const QString undecryptable = legacyEncrypt("x", "other", "user");
    TransferProperties broken(QVariantMap{{"version", 1}, {"host", "h"}, {"host_password", undecryptable}});
    EXPECT_EQ(broken.hostPassword(), undecryptable);
    EXPECT_EQ(broken.version(), 2);
    // The log has been recording since the top of the test, so this covers the successful
    // migration as well as the failed one.
    EXPECT_FALSE(log.all().contains("s3cret"));
    EXPECT_FALSE(log.all().contains("content key"));

    // A received map keeps its version, and version 1 migrates.
    TransferProperties merged(QVariantMap{{"version", 2}});
    merged.setValues(QVariantMap{{"version", 1},
                                 {"host", "h.example"},
                                 {"host_user", "bob"},
                                 {"host_password", legacyEncrypt("again", "h.example", "bob")}});
    EXPECT_EQ(merged.hostPassword(), "again");
    EXPECT_EQ(merged.version(), 2);
}

TEST_F(TransferTest, LookupForTheJob) {
    const QVariantMap map{{"n", 5}, {"u", 7ull}, {"s", "text"}, {"b", true}};
    bool usedDefault = false;
    // The result is text whatever the stored type. An integer is accepted where the default is a
    // double, so 5 gives "5" and not the default "1.5".
    EXPECT_EQ(TransferProperties::lookup(map, "n", QVariant(1.5), &usedDefault), "5");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(TransferProperties::lookup(map, "u", QVariant(0), &usedDefault), "7");
    // The key exists, but its text does not serve where the default is a number: the default comes
    // back as "0" and the flag is set, just as for a missing key.
    EXPECT_EQ(TransferProperties::lookup(map, "s", QVariant(0), &usedDefault), "0");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(TransferProperties::lookup(map, "missing", QVariant("d"), &usedDefault), "d");
    EXPECT_TRUE(usedDefault);
    // The flag is still true from the call before, so this also proves that a successful lookup
    // resets it.
    EXPECT_EQ(TransferProperties::lookup(map, "b", QVariant(false), &usedDefault), "true");
    EXPECT_FALSE(usedDefault);
}

}  // namespace
