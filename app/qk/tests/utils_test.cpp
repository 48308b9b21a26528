// Tav::Core::Utils: rounding, validated map copies, UUIDs, user agent, the
// Run value in the registry stand-in, dumps, legacy decryption, the release
// version file and the default window service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "LogCapture.h"
#include "RecordingAppender.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "qk/Logger.h"
#include "qk/Utils.h"

namespace {

using Tav::Core::Utils;

// Collects the category logger's lines at every level for one test.
class LoggedUtils : public ::testing::Test {
protected:
    void SetUp() override {
        Qk::Core::Logger::instance()->setAppender(new RecordingAppender(&lines_));
        Qk::Core::Logger::instance()->setThreshold(1);
    }
    void TearDown() override {
        Qk::Core::Logger::instance()->setAppender(nullptr);
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelWarning);
    }
    bool logged(const QString& line) const { return lines_.contains(line); }
    QStringList lines_;
    Utils utils_;
};

TEST_F(LoggedUtils, RoundUpOrderOfMagnitude) {
    const struct {
        quint64 in, out;
    } cases[] = {{0, 10},
                 {9, 10},
                 {10, 100},
                 {999, 1000},
                 {1000, 10000},
                 {18446744073709551615ull, 0},
                 {10000000000000000000ull, 0},
                 {1000000000000000000ull, 10000000000000000000ull}};
    for (const auto& c : cases) EXPECT_EQ(utils_.roundUpOrderOfMagnitude(c.in), c.out) << c.in;
    // 20 digits give "1" and 20 zeros, which does not fit 64 bits; 19 digits still do.
    EXPECT_TRUE(logged("DEBUG: roundUpOrderOfMagnitude : 100"));
}

TEST_F(LoggedUtils, BoolField) {
    QVariantMap src{{"a", " YES "}, {"b", "False"}, {"c", "1"}};
    QVariantMap dst;
    bool ok = false;
    QString error;
    EXPECT_TRUE(utils_.validateAndMapBoolField("a", src, "ta", dst, &ok, &error, true));
    EXPECT_TRUE(ok);
    EXPECT_EQ(dst.value("ta"), QVariant(true));
    EXPECT_TRUE(utils_.validateAndMapBoolField("b", src, "tb", dst, &ok, &error, true));
    EXPECT_EQ(dst.value("tb"), QVariant(false));
    EXPECT_TRUE(logged("DEBUG: Valid Boolean key \"b\". Inserting \"tb\" -> false"));

    EXPECT_FALSE(utils_.validateAndMapBoolField("c", src, "tc", dst, &ok, &error, true));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "\"c\" is invalid. Acceptable values are true or false.  Given: 1");
    EXPECT_TRUE(logged("ERROR: " + error));
    EXPECT_FALSE(dst.contains("tc"));

    EXPECT_FALSE(utils_.validateAndMapBoolField("missing", src, "tm", dst, &ok, &error, true));
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, "Does not contain key \"missing\"");

    lines_.clear();
    EXPECT_FALSE(utils_.validateAndMapBoolField("c", src, "tc", dst, &ok, &error, false));
    EXPECT_TRUE(lines_.isEmpty());  // quiet without verbose
}

TEST_F(LoggedUtils, UIntField) {
    QVariantMap src{{"n", "99"}, {"big", "100"}, {"neg", "-1"}, {"abc", "abc"}, {"low", 0}};
    QVariantMap dst;
    bool ok = false;
    QString error;
    EXPECT_TRUE(utils_.validateAndMapQUIntField("n", src, "tn", dst, 1, 99, &ok, &error, true));
    EXPECT_EQ(dst.value("tn").toUInt(), 99u);
    EXPECT_TRUE(logged("DEBUG: Valid unsigned int key \"n\". Inserting \"tn\" -> 99"));

    const struct {
        const char* key;
        const char* message;
    } refusals[] = {{"big", "Key: big, Value: 100 is not in range 1 to 99"},
                    {"low", "Key: low, Value: 0 is not in range 1 to 99"},
                    {"neg", "\"neg\" is invalid. Could not convert to unsigned int: -1"},
                    {"abc", "\"abc\" is invalid. Could not convert to unsigned int: abc"}};
    for (const auto& r : refusals) {
        EXPECT_FALSE(utils_.validateAndMapQUIntField(r.key, src, "t", dst, 1, 99, &ok, &error, true)) << r.key;
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, r.message);
        EXPECT_TRUE(logged(QStringLiteral("ERROR: ") + r.message));
    }
    EXPECT_FALSE(dst.contains("t"));

    EXPECT_FALSE(utils_.validateAndMapQUIntField("n", src, "t", dst, 5, 1, &ok, &error, true));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Utils::validateAndMapQUIntField() min 5 is > than max 1");

    EXPECT_FALSE(utils_.validateAndMapQUIntField("none", src, "t", dst, 1, 99, &ok, &error, true));
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, "Does not contain \"none\"");
}

TEST_F(LoggedUtils, StringFieldKeepsSecretsOutOfTheLog) {
    QVariantMap src{{"s", "  abc  "}, {"long", "abcd"}, {"host_password", "hunter2"}};
    QVariantMap dst;
    bool ok = false;
    QString error = "untouched";
    EXPECT_FALSE(utils_.validateAndMapQStringField("missing", src, "t", dst, 3, &ok, &error, true));
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(logged("DEBUG: Does not contain \"missing\""));

    EXPECT_TRUE(utils_.validateAndMapQStringField("s", src, "ts", dst, 3, &ok, &error, true));
    EXPECT_EQ(dst.value("ts").toString(), "abc");
    EXPECT_TRUE(logged("DEBUG: Valid String key \"s\". Inserting \"ts\" -> abc"));

    EXPECT_FALSE(utils_.validateAndMapQStringField("long", src, "tl", dst, 3, &ok, &error, true));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Value for key \"long\" is greater than max length: 3.  Given length: 4");

    EXPECT_TRUE(utils_.validateAndMapQStringField("host_password", src, "pw", dst, 100, &ok, &error, true));
    EXPECT_EQ(dst.value("pw").toString(), "hunter2");
    EXPECT_TRUE(logged("DEBUG: Valid String key \"host_password\". Inserting \"pw\" -> ***"));
    EXPECT_FALSE(lines_.join("\n").contains("hunter2"));
}

TEST(Utils, UuidsAreLowerCaseWithoutBraces) {
    QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QString a = Utils::createUuidString();
    QString b = Utils::createUuidString();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

TEST(Utils, UserAgentNamesTheSystem) {
    QString agent = Utils::userAgent("Drive", "4.2.1");
    EXPECT_TRUE(QRegularExpression("^Drive/4\\.2\\.1, \\(Linux \\d+\\.\\d+\\)$").match(agent).hasMatch())
        << agent.toStdString();
    EXPECT_TRUE(Utils::userAgent("", "").startsWith("Unknown/0.0.0.0, ("));
    LogCapture log;
    Qk::Core::Logger::instance()->setAppender(nullptr);
    Qk::Core::Logger::instance()->setThreshold(1);
    // 1024 usable bytes: a longer product cannot be written.
    EXPECT_EQ(Utils::userAgent(QString(1100, 'p'), "1"), QString());
    Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelWarning);
}

TEST(Utils, RunAtLogonValue) {
    TempDir reg("tv_qk_reg");
    ScopedEnv dir("TV_REGISTRY_DIR", reg.path());
    ScopedEnv config("XDG_CONFIG_HOME", reg.path());  // the autostart entry goes there
    EXPECT_FALSE(Utils::isRunAtLogon("TavelaDrive"));
    Utils::setRunAtLogon("TavelaDrive", "/opt/tavela/bin/drive", true);
    EXPECT_TRUE(Utils::isRunAtLogon("TavelaDrive"));
    char buf[256];
    size_t len = sizeof buf;
    plat_reg_kind kind = PLAT_REG_NONE;
    ASSERT_EQ(plat_reg_query(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, Utils::kRunKey, "TavelaDrive", &kind, buf, &len),
              0);
    EXPECT_EQ(kind, PLAT_REG_SZ);
    EXPECT_STREQ(buf, "\"/opt/tavela/bin/drive\"");
    // A value too long for the 8192-byte buffer still counts as present.
    Utils::setRunAtLogon("Long", QString(9000, 'x'), true);
    EXPECT_TRUE(Utils::isRunAtLogon("Long"));
    Utils::setRunAtLogon("TavelaDrive", QString(), false);
    EXPECT_FALSE(Utils::isRunAtLogon("TavelaDrive"));
}

TEST(Utils, DumpsHideSecrets) {
    QVariantMap m{{"password", "x"}, {"user", "u"}};
    EXPECT_EQ(Utils::formatVariant(m, {"pass"}, 1, false), "{\n  user: u\n}");
    QVariantMap nested{{"a", QVariantList{1, "two"}},
                       {"inner", QVariantMap{{"token", "t0k"}, {"url", "https://bob:pw@h/?cookie=c&x=1"}}},
                       {"z", QVariant()}};
    QString dump = Utils::formatVariant(nested, {}, 1, false);
    EXPECT_EQ(dump,
              "{\n  a: [\n    1,\n    two\n  ],\n  inner:   {\n    token: ***,\n    url: "
              "https://bob:***@h/?cookie=***&x=1\n  },\n  z: \n}");
    EXPECT_FALSE(dump.contains("t0k"));
    EXPECT_EQ(Utils::formatVariant(QVariant(42), {}, 0, true), "42 (int)");
    EXPECT_EQ(Utils::formatVariantMap(QVariantMap(), {}, 0, false), "");
}

// DES-ECB text made the way the old store made it, in a private context.
class LegacyCipher {
public:
    LegacyCipher() {
        ctx_ = OSSL_LIB_CTX_new();
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        base_ = OSSL_PROVIDER_load(ctx_, "default");
        des_ = EVP_CIPHER_fetch(ctx_, "DES-ECB", nullptr);
        md5_ = EVP_MD_fetch(ctx_, "MD5", nullptr);
    }
    ~LegacyCipher() {
        EVP_CIPHER_free(des_);
        EVP_MD_free(md5_);
        OSSL_PROVIDER_unload(legacy_);
        OSSL_PROVIDER_unload(base_);
        OSSL_LIB_CTX_free(ctx_);
    }
    // Hex text of plain encrypted under the passphrase (or the raw 8-byte key).
    QString encrypt(const std::string& plain, const std::string& passphrase, bool rawKey = false, bool pad = true) {
        unsigned char key[8] = {};
        if (rawKey)
            memcpy(key, passphrase.data(), std::min<size_t>(8, passphrase.size()));
        else
            EVP_BytesToKey(des_, md5_, nullptr, reinterpret_cast<const unsigned char*>(passphrase.data()),
                           static_cast<int>(passphrase.size()), 1, key, nullptr);
        std::vector<unsigned char> out(plain.size() + 16);
        int n1 = 0, n2 = 0;
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(c, des_, nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
        EVP_EncryptUpdate(c, out.data(), &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(c, out.data() + n1, &n2);
        EVP_CIPHER_CTX_free(c);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out.data()), n1 + n2).toHex());
    }

private:
    OSSL_LIB_CTX* ctx_;
    OSSL_PROVIDER* legacy_;
    OSSL_PROVIDER* base_;
    EVP_CIPHER* des_;
    EVP_MD* md5_;
};

TEST(Utils, LegacyDecryptionWithTheRightKeyOnly) {
    LegacyCipher cipher;
    QString plain = "stale";
    EXPECT_TRUE(Utils::migrateEncryptedData("", plain, "a", "b", "c"));
    EXPECT_EQ(plain, "");

    const QString hex = cipher.encrypt("p\xC3\xA4ssw0rd", "part1part2part3");
    EXPECT_TRUE(Utils::migrateEncryptedData(hex, plain, "part1", "part2", "part3"));
    EXPECT_EQ(plain, QString::fromUtf8("p\xC3\xA4ssw0rd"));

    // Built-in key (all parts empty), and the key as a setting.
    EXPECT_TRUE(Utils::migrateEncryptedData(cipher.encrypt("old", Utils::defaultLegacyKey().toStdString(), true), plain,
                                            "", "", ""));
    EXPECT_EQ(plain, "old");
    Utils::setLegacyKey("k3y-2345");
    EXPECT_TRUE(Utils::migrateEncryptedData(cipher.encrypt("set", "k3y-2345", true), plain, "", "", ""));
    EXPECT_EQ(plain, "set");
    Utils::setLegacyKey(QString());

    // Text stored zero-filled to the block without padding takes the second path.
    std::string zeroFilled("eight!!");
    zeroFilled.resize(16, '\0');
    LogCapture quiet;
    EXPECT_TRUE(Utils::migrateEncryptedData(cipher.encrypt(zeroFilled, "pp", false, false), plain, "p", "p", ""));
    EXPECT_EQ(plain, "eight!!");

    // Wrong keys never yield a secret, over many texts.
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        QString out;
        const QString text = cipher.encrypt("secret-" + std::to_string(i), "right");
        if (Utils::migrateEncryptedData(text, out, "wrong", "", "")) ++accepted;
    }
    EXPECT_EQ(accepted, 0);
    EXPECT_FALSE(Utils::migrateEncryptedData("zz", plain, "a", "", ""));  // not hexadecimal
    EXPECT_FALSE(Utils::migrateEncryptedData("abc", plain, "a", "", ""));
}

TEST(Utils, ReleaseVersionFile) {
    TempDir dir("tv_qk_rel");
    std::ofstream(dir.file("ok.xml")) << "<product><name>x</name><Version>4.2.1</Version></product>";
    std::ofstream(dir.file("bad.xml")) << "<product><VERSION>1.0</VERSION><oops></product>";
    std::ofstream(dir.file("none.xml")) << "<product><name>x</name></product>";
    Utils utils;
    EXPECT_EQ(utils.readReleaseVersion(QString::fromStdString(dir.file("ok.xml"))), "4.2.1");
    EXPECT_EQ(utils.readReleaseVersion(QString::fromStdString(dir.file("bad.xml"))), "1.0");
    EXPECT_EQ(utils.readReleaseVersion(QString::fromStdString(dir.file("none.xml"))), "");
    EXPECT_EQ(utils.readReleaseVersion(QString::fromStdString(dir.file("missing.xml"))), "");
}

TEST(Utils, DefaultWindowServiceKnowsNoWindows) {
    Utils utils;
    EXPECT_EQ(utils.SetForegroundWindowInternal(1234, true), 0);
    EXPECT_FALSE(utils.systemLocaleName().isEmpty());
}

}  // namespace
