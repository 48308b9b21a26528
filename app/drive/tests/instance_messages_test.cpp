// What a second instance forwards and what a protocol URL starts, on the
// program object in a temporary home with the real transfer manager: the
// forwarded command line's protocol URL becomes a download into the
// downloads folder, other URLs and lines only leave a (redacted) log line,
// and a start request of the local API starts its transfers.
#include <QJsonArray>
#include <QSignalSpy>

#include "MessagesFixture.h"
#include "Settings.h"
#include "activity/ActivityWindow.h"

namespace {

const char kReceived[] = "Message received from other Didez instance. ";
const char kUnsupported[] = "Protocol URL not supported: ";

class InstanceMessagesTest : public msgtest::DriveFixture {
protected:
    InstanceMessagesTest() : DriveFixture("instance_messages") {}

    void SetUp() override {
        DriveFixture::SetUp();
        downloads = dir("downloads");
        Core::Settings::setDownloadsDefaultDir(downloads);
    }
    QString log() const {
        std::lock_guard<std::mutex> hold(linesLock);
        return lines.join(QLatin1Char('\n'));
    }

    QString downloads;
};

}  // namespace

TEST_F(InstanceMessagesTest, AForwardedProtocolUrlBecomesADownloadIntoTheDownloadsFolder) {
    // This run's own command line.
    ASSERT_TRUE(app->argsParser().parse(QStringLiteral("prog -q -s --protocol drex://ann@start.example.test/a ")));
    QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
    const QString url = QStringLiteral("drex://ann:s3cret-pw@files.example.test:33001/pkg/one?token=tok-123&port=4400");
    app->onMessageReceived(QStringLiteral("/opt/tavela/TavelaDrive --protocol \"%1\" ").arg(url));

    ASSERT_EQ(1, added.count()) << log().toStdString();
    const Core::STransfer transfer = transfers->item(added.at(0).at(0).toString());
    ASSERT_TRUE(transfer);
    const Core::TransferProperties& p = *transfer->properties();
    EXPECT_EQ("pull", p.operation().toStdString());
    EXPECT_EQ(downloads, p.destinationRoot());
    EXPECT_FALSE(p.contentProtection());
    EXPECT_EQ("files.example.test", p.host().toStdString());
    EXPECT_EQ("ann", p.hostUser().toStdString());
    EXPECT_EQ(url, p.input());
    // A fresh id: 36 lower-case characters without braces.
    EXPECT_EQ(36, transfer->id().size());
    EXPECT_EQ(transfer->id().toLower(), transfer->id());
    EXPECT_EQ("normal", p.type().toStdString());

    // The line was logged, its secrets not.
    EXPECT_EQ(1, count(kReceived));
    EXPECT_FALSE(log().contains("s3cret-pw")) << log().toStdString();
    EXPECT_FALSE(log().contains("tok-123")) << log().toStdString();

    // A later line without --protocol hands nothing on again.
    app->onMessageReceived(QStringLiteral("/opt/tavela/TavelaDrive "));
    app->onMessageReceived(QStringLiteral("/opt/tavela/TavelaDrive -q -f /tmp/x.json "));
    EXPECT_EQ(1, added.count());
    EXPECT_EQ(3, count(kReceived));
    // Of a forwarded line only the URL counts: the import path is not acted
    // on, and what this run was started with stays.
    EXPECT_EQ(0, count("Parsing configuration file"));
    EXPECT_TRUE(app->argsParser().quiet());
    EXPECT_TRUE(app->argsParser().shellExtension());
    EXPECT_TRUE(app->argsParser().configImportPath().isEmpty());
    EXPECT_EQ("drex://ann@start.example.test/a", app->argsParser().protocolUrl().toStdString());
}

TEST_F(InstanceMessagesTest, UrlsThatAreNoDrexUrlsOrCannotBeAddedAreOnlyLogged) {
    struct Case {
        const char* name;
        QString line;
        QString logged;  // a part of the logged error
        QString secret;  // never in the log
    } cases[] = {
        {"https", "prog --protocol https://files.example.test/pkg ",
         QString(kUnsupported) + "https://files.example.test/pkg", ""},
        {"https with a password", "prog --protocol https://bob:pw-9x@files.example.test/a ",
         QString(kUnsupported) + "https://bob:***@files.example.test/a", "pw-9x"},
        {"not a URL at all", "prog --protocol just-text ", QString(kUnsupported) + "just-text", ""},
        // The manager refuses a download without a user.
        {"no user", "prog --protocol drex://files.example.test/pkg?token=tk-77 ", "Exception thrown for domain",
         "tk-77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> hold(linesLock);
            lines.clear();
        }
        app->onMessageReceived(c.line);
        EXPECT_EQ(0, transfers->count());
        EXPECT_TRUE(logged(c.logged)) << log().toStdString();
        if (!c.secret.isEmpty()) {
            EXPECT_FALSE(log().contains(c.secret)) << log().toStdString();
        }
    }
    // A line that does not split is not acted on.
    app->onMessageReceived(QString());
    EXPECT_EQ(0, transfers->count());
}

TEST_F(InstanceMessagesTest, AStartRequestStartsItsTransfersAndShowsTheActivityWindow) {
    const QVariantMap spec{{"paths", QVariantList{QVariantMap{{"source", "/data/a.txt"}}}},
                           {"direction", "send"},
                           {"remote_host", "files.example.test"},
                           {"remote_user", "bob"},
                           {"remote_password", "pw-1"},
                           {"destination_root", "/inbox"}};
    const auto body = [&spec](const QString& key) {
        const QVariantMap map{{"authorization_key", key},
                              {"transfer_specs", QVariantList{QVariantMap{{"transfer_spec", spec}}}}};
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson());
    };

    // Without the program's key nothing starts.
    app->onStartTransfer(body(QStringLiteral("wrong-key")), QStringLiteral("req-1"));
    EXPECT_EQ(0, transfers->count());
    EXPECT_TRUE(logged("onStartTransfer: the transfers were not started")) << log().toStdString();

    app->onStartTransfer(body(app->authorizationKey()), QStringLiteral("req-2"));
    ASSERT_EQ(1, transfers->count());
    EXPECT_TRUE(transfers->contains(QStringLiteral("req-2")));
    EXPECT_EQ("push", transfers->item(QStringLiteral("req-2"))->properties()->operation().toStdString());
    ASSERT_TRUE(Coregui::hasActivityWindow());
    EXPECT_TRUE(Coregui::activityWindow()->isVisible());
    EXPECT_FALSE(log().contains("pw-1"));
}
