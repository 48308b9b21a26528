// The core's utilities object: account checks, host profiles through a fake
// settings store, dates and file writing.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>

#include "QtApp.h"
#include "RecordingLog.h"
#include "TempDir.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/Utils.h"

#include <QUrl>

namespace {

class FakeSettings : public Core::SettingsView {
public:
    bool getCustomConfiguration() override { return false; }
    bool getSecurityHostProfiles(const QString& address) override {
        return profiles.contains(QUrl::fromUserInput(address).host());
    }
    bool isHostProfileSet(const QString& address) override {
        return profiles.value(QUrl::fromUserInput(address).host()).toBool();
    }
    void setHostProfiles(const QString& address) override {
        profiles.remove(QUrl::fromUserInput(address).host());
        ++saves;
    }
    QVariantMap profiles;
    int saves = 0;
};

class CoreUtils : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
    void TearDown() override { Core::setSettingsView(nullptr); }

    bool check(const QString& description, const QString& address, const QString& auth, QString* error,
               const QString& user = "u", const QString& password = "p", const QString& storageType = "",
               const QString& credential = "", const QString& storagePath = "") {
        return utils_.validateAccount(description, address, user, password, storageType, credential, "", "",
                                      storagePath, error, "Account: ", auth, "");
    }
    Core::Utils utils_;
};

TEST_F(CoreUtils, AccountMessagesInOrder) {
    QString error;
    EXPECT_FALSE(check("", "", "", &error));
    EXPECT_EQ(error,
              "\nAccount: Description is empty.\nAccount: Server address is empty.\nAccount: Authentication type is "
              "empty.");

    error.clear();
    EXPECT_TRUE(check(QString(100, 'd'), "https://node.example:9092", "BASIC", &error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(check(QString(101, 'd'), "node.example", "BASIC", &error));
    EXPECT_EQ(error, "\nAccount: Description is greater than max length: 100");

    error.clear();
    EXPECT_FALSE(check("a:b", "node.example", "BASIC", &error));
    EXPECT_EQ(error, "\nAccount: Description cannot contain these characters: \\ / * ? : \" < > |");
    error.clear();
    EXPECT_TRUE(check("a-b", "node.example", "BASIC", &error));

    EXPECT_TRUE(check("d", "node.example", "OAUTH", &error, "", ""));
    EXPECT_FALSE(check("d", "node.example", "BASIC", &error, " ", ""));
    EXPECT_EQ(error, "\nAccount: Username is empty.\nAccount: Password is empty.");

    error.clear();
    EXPECT_FALSE(check("d", "http://", "BASIC", &error));
    EXPECT_EQ(error, "\nAccount: Server address is invalid.");
}

TEST_F(CoreUtils, StorageChecks) {
    QString error;
    EXPECT_FALSE(check("d", "h.example", "BASIC", &error, "u", "p", "Windows Azure", "", "/"));
    EXPECT_EQ(error, "\nAccount: Storage path for Azure can not be empty or \"/\".");
    error.clear();
    EXPECT_TRUE(check("d", "h.example", "BASIC", &error, "u", "p", "Windows Azure", "", "/bucket"));
    EXPECT_TRUE(check("d", "h.example", "BASIC", &error, "u", "p", "Windows Azure SAS", "sv=1&sp=rl&sig=x"));
    EXPECT_TRUE(check("d", "h.example", "BASIC", &error, "u", "p", "Windows Azure SAS", "sp=rwdl"));
    EXPECT_FALSE(check("d", "h.example", "BASIC", &error, "u", "p", "Windows Azure SAS", "sv=1&sp=RL"));
    // On a line of its own with the prefix, like the other problems.
    EXPECT_EQ(error,
              "\nAccount: Shared access signature must have either Read-List permissions or Read-Write-Delete-List "
              "permissions.");
}

TEST_F(CoreUtils, HostProfilesThroughTheSettings) {
    auto settings = std::make_shared<FakeSettings>();
    settings->profiles = QVariantMap{{"unset.example", false}, {"set.example", true}};
    Core::setSettingsView(settings);
    QString error;
    EXPECT_TRUE(check("d", "https://set.example:443", "BASIC", &error));
    EXPECT_EQ(settings->saves, 0);
    EXPECT_TRUE(check("d", "https://unset.example", "BASIC", &error));  // no failure
    EXPECT_EQ(settings->saves, 1);
    EXPECT_FALSE(settings->profiles.contains("unset.example"));
    EXPECT_TRUE(check("d", "other.example", "BASIC", &error));
    EXPECT_EQ(settings->saves, 1);
    EXPECT_EQ(error, "");
}

TEST_F(CoreUtils, DatesAndLimits) {
    EXPECT_EQ(utils_.formatMsecs(0), "");
    const qint64 at = QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_EQ(utils_.formatMsecs(at), "2024-02-29T13:05:07");
    const qint64 today = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_EQ(utils_.dateFromNow(0, 0, 0), today);
    EXPECT_EQ(utils_.dateFromNow(-1, 0, 0),
              QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch());
    EXPECT_EQ(utils_.upperLimit(), 99999);
    EXPECT_EQ(utils_.maxDescriptionLength(), 100);
    EXPECT_FALSE(utils_.askQuestion("?"));
    EXPECT_TRUE(utils_.hasIllegalCharacters("a|b"));
    EXPECT_FALSE(utils_.hasIllegalCharacters("a-b.c"));
}

TEST_F(CoreUtils, WriteFile) {
    TempDir dir("tv_model_write");
    const QString path = QString::fromStdString(dir.file("out.txt"));
    ASSERT_TRUE(utils_.writeFile(path, QString::fromUtf8("line \xC3\xA9\n")));
    ASSERT_TRUE(utils_.writeFile(path, "short"));  // replaces
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("short"));

    RecordingLog log;
    const QString missing = QString::fromStdString(dir.file("no/such/dir/out.txt"));
    EXPECT_FALSE(utils_.writeFile(missing, "x"));
    EXPECT_TRUE(log.has("ERROR: Failed to open file for writing " + missing + ". (Reason: "));
    // A device that takes no data: the open succeeds and the write fails.
    if (QFile::exists("/dev/full")) {
        EXPECT_FALSE(utils_.writeFile("/dev/full", QString(70000, 'x')));
        EXPECT_TRUE(log.has("ERROR: Failed to write to file. (Reason: ")) << log.all().toStdString();
    }
}

TEST_F(CoreUtils, InstalledUtilitiesObjectIsUsed) {
    class Strict : public Core::Utils {
    public:
        bool hasIllegalCharacters(const QString& text) override { return text.contains('-'); }
    };
    auto plain = Core::getUtils();
    EXPECT_EQ(Core::getUtils(), plain);  // made once
    Core::setUtils(std::make_shared<Strict>());
    QString error;
    EXPECT_FALSE(check("a-b", "h.example", "BASIC", &error));
    Core::setUtils(nullptr);
    EXPECT_TRUE(check("a-b", "h.example", "BASIC", &error));
}

TEST(CoreLog, NothingIsWrittenBeforeTheLogExistsAndLevelsMapToThresholds) {
    RecordingLog log(-1);
    Core::logError("before");
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_FALSE(Core::isDebugLogging());
    Core::setLoggingLevel(0);
    Core::logDebug("hidden");
    Core::logInfo("shown");
    EXPECT_EQ(log.lines, QStringList({"INFO: shown"}));
    EXPECT_FALSE(Core::isDebugLogging());
    Core::setLoggingLevel(1);
    EXPECT_TRUE(Core::isDebugLogging());
    EXPECT_FALSE(Core::isTraceLogging());
    Core::setLoggingLevel(7);
    EXPECT_TRUE(Core::isTraceLogging());
    log.lines.clear();
    Core::logTrace("t");
    Core::logException(Core::PropertiesException(1, ""));
    EXPECT_EQ(log.lines, QStringList({"TRACE: t",
                                      "ERROR: Exception thrown for domain PROPERTIES, code 1. Verification "
                                      "of properties failed."}));
}

}  // namespace
