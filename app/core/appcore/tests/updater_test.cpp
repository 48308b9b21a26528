// The updater against the TLS API stand-in: the version comparison, the
// entry chosen for this machine, the refusal of documents that lead off
// https or off the endpoint's host, the download into a private folder with
// progress, the signature checks that decide whether the installer ever
// runs, the installer recorder's arguments, skip and remind-later, and a new
// operation cancelling the running one.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include "ScopedEnv.h"
#include "UpdaterFixture.h"
#include "model/Exceptions.h"

using Core::Updater;

namespace {

// Numbered pieces, "MSI-0;MSI-1;" and so on, 34,890 bytes in all. No stretch repeats at a fixed
// distance throughout, so a cut, shifted or doubled download cannot equal it.
const std::string kPackage = [] {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "MSI-" + std::to_string(i) + ";";
    return s;
}();

// A positive result means the second version is newer. Parts that are both numbers compare by
// value, so 3.1.5 against 3.1.10 is positive. Otherwise they compare as case-sensitive text: "B"
// sorts before "a", which makes 1.B against 1.a positive. A part missing on one side ends the
// comparison as equal, except that an empty first version is older than a non-empty second one.
TEST(UpdaterVersions, ComparesAtMostThreePartsNumberOrText) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // its sign
    } cases[] = {
        {"3.1.5", "3.1.10", 1},
        {"3.1.10", "3.1.5", -1},
        {"1.0", "", 0},
        {"", "1.0", 1},
        {"", "", 0},
        {"3.1.5", "3.1.5.1", 0},
        {"1.2", "1.2.5", 0},
        {"3.1.5.2", "3.1.5.9", 0},
        {"2", "10", 1},
        {"1..2", "1.3", 1},
        {"1.a", "1.b", 1},
        {"1.b", "1.a", -1},
        {"1.B", "1.a", 1},
        {"1.9", "1.x", 1},
        // Leading zeros: equal numbers end the comparison at that part.
        {"05", "5", 0},
        {"1.05.1", "1.5.9", 0},
        {"1.007", "1.8", 1},
        {"1.010", "1.9", -1},
    };
    for (const auto& c : cases) {
        const int got = Updater::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign is part of the contract, so the size of the result is dropped before
        // comparing.
        const int sign = got > 0 ? 1 : (got < 0 ? -1 : 0);
        EXPECT_EQ(c.expected, sign) << "a=" << c.a << " b=" << c.b;
    }
}

class UpdaterTest : public UpdaterFixture {};

TEST_F(UpdaterTest, EntryIsChosenByPlatformAndLowestSystemVersion) {
    // The order of the entries matters: the win64 entry that asks for 6.1 stands before the one
    // without a minimum, so the later one is reached only when the first is skipped. The entry
    // without a platform has the highest version and must still never win. In the 3.3.0 entry the
    // first link has no "rel" and must be passed over for the enclosure.
    const QVariantMap document = QJsonDocument::fromJson(R"({"entries": [
        {"platform": {"os": "win32", "version": ""}, "version": "3.2.0",
         "links": [{"rel": "enclosure", "href": "x86.msi"}]},
        {"version": "9.9.9", "links": [{"rel": "enclosure", "href": "noplatform.msi"}]},
        {"platform": {"os": "win64", "version": "6.1"}, "version": "3.3.0",
         "links": [{"href": "nothing.msi"}, {"rel": "enclosure", "href": "x64.msi"}]},
        {"platform": {"os": "win64"}, "version": "3.0.0", "links": [{"rel": "enclosure", "href": "old.msi"}]}
    ]})")
                                     .object()
                                     .toVariantMap();
    struct Case {
        const char* platform;
        const char* system;
        const char* version;
        const char* link;
    } cases[] = {
        {"win64", "6.1", "3.3.0", "x64.msi"}, {"win64", "6.3", "3.3.0", "x64.msi"},
        {"win64", "6.0", "3.0.0", "old.msi"},  // the 6.1 entry is skipped on 6.0
        {"win64", "", "3.3.0", "x64.msi"},     // no system version: no skipping
        {"win32", "6.0", "3.2.0", "x86.msi"},
    };
    for (const auto& c : cases) {
        // A new updater for each row keeps the entry chosen for one row from showing up in the
        // next.
        Updater fresh;
        fresh.loadSettings();
        // Set after loadSettings, so that loading cannot replace the row's platform with another
        // value.
        fresh.setPlatformName(QString::fromLatin1(c.platform));
        setSetting("UpdatePlatformVersion", QString::fromLatin1(c.system));
        ASSERT_TRUE(fresh.readEntries(document));
        // Four strings in a fixed order: platform, system version, offered version, package link.
        // Other tests read the last two by position, as at(2) and at(3).
        const QStringList info = fresh.versionInfo();
        EXPECT_EQ(QStringList({c.platform, c.system, c.version, c.link}), info) << c.platform << " " << c.system;
    }
}

TEST_F(UpdaterTest, CheckOverTlsOffersANewerRelease) {
    serveDocument("pkg/setup.msi");
    check();
    EXPECT_EQ(QStringList({"checking", "ready"}), events);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(QStringList({"win64", "6.1", "3.2.0", "pkg/setup.msi"}), updater->versionInfo());
    EXPECT_TRUE(updater->isUpdateAvailable());
    EXPECT_FALSE(updater->isAutomaticCheck());
    const auto got = api.requests();
    // One check is one request: neither the package nor its signature is fetched before a download
    // is started.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("GET", got[0].method);
    EXPECT_EQ("/a/doc.json", got[0].path);
    EXPECT_EQ("TavelaTest/1.0", got[0].header("User-Agent"));

    // The same release, or one that differs only in a fourth part, is none.
    serveDocument("pkg/setup.msi", "3.1.5.1");
    check();
    EXPECT_FALSE(updater->isUpdateAvailable());

    // Without an own version every offered release with a package counts.
    app->setReleaseVersion(QString());
    updater->loadSettings();
    EXPECT_TRUE(updater->isUpdateAvailable());
}

TEST_F(UpdaterTest, NoUpdateWithoutAnEnclosure) {
    api.route("GET", "/a/doc.json", 200,
              R"({"entries": [{"platform": {"os": "win64", "version": "6.1"}, "version": "4.0.0",
                  "links": [{"rel": "alternate", "href": "notes.html"}]}]})");
    check();
    // The entry is still read and its version shown; only the missing enclosure link keeps it from
    // being an available update.
    EXPECT_EQ("4.0.0", updater->versionInfo().at(2));
    EXPECT_EQ("", updater->versionInfo().at(3));
    EXPECT_FALSE(updater->isUpdateAvailable());
    updater->startDownload();  // nothing to download: no operation starts
    EXPECT_EQ(1u, api.requests().size());
}

TEST_F(UpdaterTest, BadDocumentsFailWithTheirTextsAndChangeNothing) {
    serveDocument("pkg/setup.msi");
    check();
    // Taken after a good check, so the comparison in the loop has real values that a bad document
    // could overwrite.
    const QStringList before = updater->versionInfo();
    const QString communicate = QStringLiteral("Failed to communicate with the update server");
    const QString invalid = QStringLiteral("Update server returned invalid data.");
    const std::string foreign = "https://localhost:" + std::to_string(api.port()) + "/a/pkg/setup.msi";
    const std::string plain = "http://127.0.0.1:" + std::to_string(api.port()) + "/a/pkg/setup.msi";
    // Answers other than 200 get the communication text, including a 304, which is no success
    // here. A 200 whose body cannot be used gets the invalid-data text. In the last row the link
    // "pkg/" ends in a slash and so names no file to save.
    struct Case {
        int status;
        std::string body;
        QString text;
    } cases[] = {
        {500, "{}", communicate},
        {304, "", communicate},
        {404, "", communicate},
        {200, "not json", invalid},
        {200, "", invalid},
        {200,
         R"({"entries": [{"platform": {"os": "win64"}, "version": "5.0", "links": [{"rel": "enclosure", "href": ")" +
             foreign + R"("}]}]})",
         invalid},
        {200,
         R"({"entries": [{"platform": {"os": "win64"}, "version": "5.0", "links": [{"rel": "enclosure", "href": ")" +
             plain + R"("}]}]})",
         invalid},
        {200,
         R"({"entries": [{"platform": {"os": "win64"}, "version": "5.0", "links": [{"rel": "enclosure", "href": "pkg/"}]}]})",
         invalid},
    };
    for (const auto& c : cases) {
        api.route("GET", "/a/doc.json", c.status, c.body);
        failures.clear();
        events.clear();
        check();
        EXPECT_EQ(QStringList({c.text}), failures) << c.body;
        // A failed check stops after "checking"; "ready" would tell listeners that a document had
        // been read.
        EXPECT_EQ(QStringList({"checking"}), events) << c.body;
        EXPECT_EQ(before, updater->versionInfo()) << c.body;
    }
}

// A check that reads a document offering nothing leaves nothing offered,
// whatever an earlier check offered: no version to notify, no package link
// for Install Update to fetch.
TEST_F(UpdaterTest, EachCheckStartsFromNothingOffered) {
    struct Case {
        const char* name;
        std::string body;
        const char* version;  // offered afterwards
    } cases[] = {
        {"an empty entry list", R"({"entries": []})", ""},
        {"no entries", "{}", ""},
        {"entries only for another platform",
         R"({"entries": [{"platform": {"os": "win32"}, "version": "10.0.0",
             "links": [{"rel": "enclosure", "href": "pkg/x86.msi"}]}]})",
         ""},
        {"an entry without a package link",
         R"({"entries": [{"platform": {"os": "win64"}, "version": "10.0.0",
             "links": [{"rel": "alternate", "href": "notes.html"}]}]})",
         "10.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row first gets a real offer, 9.0.0. Without it, leftovers from an earlier check
        // could not be noticed.
        serveDocument("pkg/setup-9.msi", "9.0.0");
        check();
        ASSERT_TRUE(updater->isUpdateAvailable());
        api.route("GET", "/a/doc.json", 200, c.body);
        events.clear();
        failures.clear();
        check();
        EXPECT_TRUE(failures.isEmpty());
        // A document that offers nothing is a successful check: it ends in "ready" without a
        // failure text.
        EXPECT_EQ(QStringList({"checking", "ready"}), events);
        EXPECT_EQ(QString::fromLatin1(c.version), updater->versionInfo().at(2));
        EXPECT_EQ("", updater->versionInfo().at(3));
        EXPECT_FALSE(updater->isUpdateAvailable());
        // Install Update has nothing to fetch: the old package is not asked for.
        updater->startDownload();
        // Lets work that was started by mistake run to its end, since a request could otherwise
        // arrive after the list has been looked at.
        settle();
        EXPECT_TRUE(api.requestsTo("/a/pkg/setup-9.msi").empty());
        EXPECT_TRUE(progress.isEmpty());
    }
}

TEST_F(UpdaterTest, PlainHttpEndpointIsNeverAsked) {
    setSetting("UpdateServerEndpoint",
               QString::fromStdString("http://127.0.0.1:" + std::to_string(api.port()) + "/a/doc.json"));
    updater->loadSettings();
    serveDocument("pkg/setup.msi");
    record();
    check();
    EXPECT_EQ(QStringList({"Failed to communicate with the update server"}), failures);
    EXPECT_TRUE(api.requests().empty());
    // The failure text is the same as for a 500 answer; this log line shows that the https rule
    // caused it.
    EXPECT_TRUE(logged(QStringLiteral("only https is allowed")));
}

TEST_F(UpdaterTest, AnUntrustedCertificateIsAFailureWithoutFallback) {
    serveDocument("pkg/setup.msi");
    Tavela::Http::HttpClient::setCaBundlePath("/nonexistent/bundle.pem");
    check();
    EXPECT_EQ(QStringList({"Failed to communicate with the update server"}), failures);
    EXPECT_EQ("", updater->versionInfo().at(3));
    // Nothing was answered over anything but a verified connection.
    EXPECT_TRUE(api.requests().empty());
}

TEST_F(UpdaterTest, DownloadResolvesTheLinkAndSavesPrivately) {
    TestPublisher publisher;
    setSetting("UpdatePublisherKey", QString::fromStdString(publisher.publicPem()));
    serveDocument("pkg/setup.msi");
    api.route("GET", "/a/pkg/setup.msi", 200, kPackage, {{"Content-Type", "application/octet-stream"}});
    // The signature travels as text, and the line break at its end must not spoil it.
    api.route("GET", "/a/pkg/setup.msi.sig", 200, publisher.sign(kPackage) + "\n");
    check();
    download();
    EXPECT_EQ(100, progress.last());
    EXPECT_FALSE(progress.contains(-1));
    // Progress may repeat a value but must not go backwards.
    for (int i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_TRUE(updater->isDownloaded());

    const QString path = updater->installerPath();
    EXPECT_EQ("setup.msi", QFileInfo(path).fileName());
    EXPECT_TRUE(path.startsWith(QDir::tempPath() + QStringLiteral("/tavela-update-"))) << path.toStdString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print both packages of about 35 KB.
    EXPECT_TRUE(kPackage == readFile(path));
    struct stat st;
    ASSERT_EQ(0, ::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st));
    // Only the owner may enter or write the folder, so another local user cannot swap the package
    // before it is installed.
    EXPECT_EQ(0700u, st.st_mode & 0777u);

    const auto got = api.requests();
    // Document, package, signature, in that order. The third request is made because a publisher
    // key is set; without one there are only two.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("/a/pkg/setup.msi", got[1].path);
    EXPECT_EQ("/a/pkg/setup.msi.sig", got[2].path);

    // A second download goes to a fresh folder; the earlier one is removed.
    download();
    EXPECT_NE(path, updater->installerPath());
    EXPECT_FALSE(QFileInfo::exists(path));
    const QString last = updater->installerPath();
    // Destroying the updater leaves its last download on disk, so the test has to delete that
    // folder itself.
    updater.reset();
    EXPECT_TRUE(QFileInfo::exists(last));  // kept for the installer
    QDir(QFileInfo(last).path()).removeRecursively();
}

// Shared ground for the install tests: a package ready to download and a recorder in place of the
// installer. Neither a publisher key nor a signature is set up here, so each test states its own
// and the test without a key needs nothing undone.
class UpdaterInstall : public UpdaterFixture {
protected:
    void SetUp() override {
        UpdaterFixture::SetUp();
        // The recorder runs under a link in a folder of this test, so its
        // ".args" file is this test's own.
        recorder = dir("installer");
        ASSERT_EQ(0, ::symlink(INSTALL_RECORDER_PATH, QFile::encodeName(recorder).constData()));
        setSetting("UpdateInstallerProgram", recorder);
        serveDocument("pkg/setup.msi");
        api.route("GET", "/a/pkg/setup.msi", 200, kPackage);
    }
    void TearDown() override {
        // The path is asked for before the base fixture is torn down, while the updater still
        // exists. The folder is removed here because the updater keeps its last download.
        const QString path = updater ? updater->installerPath() : QString();
        if (!path.isEmpty()) QDir(QFileInfo(path).path()).removeRecursively();
        UpdaterFixture::TearDown();
    }
    // The recorder writes beside the path it was started under, which is the link and not the
    // program behind it.
    QString argsFile() const { return recorder + QStringLiteral(".args"); }
    // The install's refusal text, or "" when it started.
    QString installError() {
        // install() refuses by throwing. Turning that into a text lets tests compare the outcome
        // in one line; an exception of another type is not caught and fails the test.
        try {
            updater->install();
        } catch (const Core::ApplicationException& e) {
            EXPECT_EQ(0, e.code());
            return e.message();
        }
        return QString();
    }
    QString recorder;
};

TEST_F(UpdaterInstall, SignedPackageStartsTheInstallerWithItsTwoArguments) {
    TestPublisher publisher;
    setSetting("UpdatePublisherKey", QString::fromStdString(publisher.publicPem()));
    api.route("GET", "/a/pkg/setup.msi.sig", 200, publisher.sign(kPackage));
    check();
    download();
    ASSERT_TRUE(updater->isDownloaded());
    record();
    EXPECT_EQ("", installError());
    // The installer is a process of its own, so its file can appear some time after install() has
    // returned.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(argsFile()); }));
    // The recorder writes one argument to a line: the /i switch, then the full path of the
    // downloaded package, and nothing more.
    EXPECT_EQ("/i\n" + updater->installerPath().toStdString() + "\n", readFile(argsFile()));
    EXPECT_TRUE(logged(QStringLiteral("Running update on file: ") + updater->installerPath()));
}

TEST_F(UpdaterInstall, InstallerThatCannotStartRaisesItsText) {
    TestPublisher publisher;
    setSetting("UpdatePublisherKey", QString::fromStdString(publisher.publicPem()));
    api.route("GET", "/a/pkg/setup.msi.sig", 200, publisher.sign(kPackage));
    check();
    download();
    // A missing absolute path, a relative path and an empty setting all give the same text. The
    // setting changes after the download, so install() has to read it when called; with the
    // earlier value the recorder would start and the text would be empty.
    for (const QString& program : {dir("missing-installer"), QStringLiteral("relative/installer"), QString()}) {
        setSetting("UpdateInstallerProgram", program);
        EXPECT_EQ("Installer failed to start", installError()) << program.toStdString();
    }
}

// Unsigned, badly signed, tampered or key-less: the installer never runs.
TEST_F(UpdaterInstall, PackagesThatDoNotVerifyAreNeverRun) {
    TestPublisher publisher, stranger;
    const std::string pem = publisher.publicPem();
    // Each row spoils one thing. The stranger's signature is well formed and fits the bytes, but
    // belongs to another key; the next comes from the right key but covers one byte more than the
    // package. The last two are damaged as text, one not base64 at all, the other cut to 40
    // characters.
    struct Case {
        const char* what;
        int sigStatus;
        std::string sig;
    } cases[] = {
        {"unsigned", 404, ""},
        {"signed by another key", 200, stranger.sign(kPackage)},
        {"signature of other bytes", 200, publisher.sign(kPackage + "x")},
        {"not base64", 200, "%%%%"},
        {"truncated signature", 200, publisher.sign(kPackage).substr(0, 40)},
    };
    setSetting("UpdatePublisherKey", QString::fromStdString(pem));
    // One check serves all rows, since the offer stays the same and only the signature answer
    // changes.
    check();
    for (const auto& c : cases) {
        api.route("GET", "/a/pkg/setup.msi.sig", c.sigStatus, c.sig);
        failures.clear();
        download();
        EXPECT_EQ(-1, progress.last()) << c.what;
        EXPECT_FALSE(updater->isDownloaded()) << c.what;
        EXPECT_EQ(QStringList({"The update package's signature is not valid."}), failures) << c.what;
        // A package that fails its check is deleted, so no unverified installer is left for
        // someone to start by hand.
        EXPECT_FALSE(QFileInfo::exists(updater->installerPath())) << c.what;
        // The signature failure was already reported by the download. Afterwards no package is
        // held, so install() gives its general text.
        EXPECT_EQ("Installer failed to start", installError()) << c.what;
    }
    EXPECT_FALSE(QFileInfo::exists(argsFile()));
}

TEST_F(UpdaterInstall, PackageChangedAfterItsCheckIsDeletedNotRun) {
    TestPublisher publisher;
    setSetting("UpdatePublisherKey", QString::fromStdString(publisher.publicPem()));
    api.route("GET", "/a/pkg/setup.msi.sig", 200, publisher.sign(kPackage));
    check();
    download();
    ASSERT_TRUE(updater->isDownloaded());
    {
        // The inner block closes the file, which writes the added bytes out before install() reads
        // it. The original bytes stay in front, so a check that read only the signed length would
        // miss the change.
        QFile f(updater->installerPath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("tampered");
    }
    // The signature is checked again at install time; the good result from the download is not
    // relied on, because the file lay on disk in between.
    EXPECT_EQ("The update package's signature is not valid.", installError());
    EXPECT_FALSE(QFileInfo::exists(updater->installerPath()));
    EXPECT_FALSE(updater->isDownloaded());
    EXPECT_FALSE(QFileInfo::exists(argsFile()));
}

TEST_F(UpdaterInstall, WithoutAKeyTheUpdateIsOfferedButNeverRun) {
    check();
    download();
    // Downloaded and offered: where it is and which version.
    EXPECT_TRUE(updater->isDownloaded());
    EXPECT_EQ(100, progress.last());
    EXPECT_TRUE(kPackage == readFile(updater->installerPath()));
    EXPECT_EQ("3.2.0", updater->versionInfo().at(2));
    // No signature was even asked for.
    EXPECT_EQ(2u, api.requests().size());
    // Being downloaded is not enough to run: without a key install() refuses with a text of its
    // own. The file stays for the user, unlike a package whose signature is wrong.
    EXPECT_EQ("The update cannot be verified because no publisher key is configured. It was not run.", installError());
    EXPECT_TRUE(QFileInfo::exists(updater->installerPath()));
    EXPECT_FALSE(QFileInfo::exists(argsFile()));
}

TEST_F(UpdaterTest, FailedDownloadReportsMinusOne) {
    serveDocument("pkg/setup.msi");
    api.route("GET", "/a/pkg/setup.msi", 500, "boom");
    check();
    download();
    // The 500 answer has a body, but "boom" must not be saved as a package; the listener learns of
    // the failure through -1.
    EXPECT_EQ(-1, progress.last());
    EXPECT_FALSE(updater->isDownloaded());
}

// A package answer that breaks off part-way (a 200 announcing 5,000,000
// bytes, 1,000 sent, the connection closed), with a publisher key and
// without: a failed download, never "ready", the download folder gone and
// no signature asked for.
TEST_F(UpdaterTest, ABrokenOffDownloadIsAFailureAndLeavesNothingBehind) {
    TestPublisher publisher;
    const std::string part(1000, 'x');
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with a key" : "without a key");
        api.clear();
        setSetting("UpdatePublisherKey", keyed ? QString::fromStdString(publisher.publicPem()) : QString());
        serveDocument("pkg/setup.msi");
        api.route("GET", "/a/pkg/setup.msi", 200, part, {{"Content-Length", "5000000"}, {"Connection", "close"}});
        // This signature is valid for the 1,000 bytes that do arrive. A signature check on them
        // would pass, so only noticing the missing bytes can make the download fail.
        api.route("GET", "/a/pkg/setup.msi.sig", 200, publisher.sign(part));
        check();
        progress.clear();
        failures.clear();
        download();
        // Stops the test here if nothing was reported, because last() may not be called on an
        // empty list.
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(-1, progress.last());
        EXPECT_FALSE(progress.contains(100));
        // A transfer failure is told through -1 alone, without a failure text. A bad signature or
        // a thrown error brings a text as well.
        EXPECT_TRUE(failures.isEmpty()) << failures.join("|").toStdString();
        EXPECT_FALSE(updater->isDownloaded());
        const QString path = updater->installerPath();
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path())) << path.toStdString();
        EXPECT_TRUE(api.requestsTo("/a/pkg/setup.msi.sig").empty());
    }
}

// "Ready" comes once, after the signature check: never for a package whose
// signature fails.
TEST_F(UpdaterTest, ReadyIsAnnouncedOnceAndOnlyForAVerifiedPackage) {
    TestPublisher publisher, stranger;
    setSetting("UpdatePublisherKey", QString::fromStdString(publisher.publicPem()));
    serveDocument("pkg/setup.msi");
    api.route("GET", "/a/pkg/setup.msi", 200, kPackage);
    check();
    // The good package comes first, so the second row also shows that a failed download takes back
    // the downloaded state left by the one before. The last field is how often 100 may be
    // reported.
    const struct {
        const char* what;
        std::string signature;
        int ready;
    } cases[] = {{"verified", publisher.sign(kPackage), 1}, {"signed by another key", stranger.sign(kPackage), 0}};
    for (const auto& c : cases) {
        api.route("GET", "/a/pkg/setup.msi.sig", 200, c.signature);
        // Counting 100 makes sense for a single download only, so the reports of the previous row
        // are dropped.
        progress.clear();
        download();
        EXPECT_EQ(c.ready, progress.count(100)) << c.what;
        EXPECT_EQ(c.ready == 1, updater->isDownloaded()) << c.what;
    }
    QDir(QFileInfo(updater->installerPath()).path()).removeRecursively();
}

// The stand-in holds the document back (up to a minute): only a stop that
// reaches the exchange itself ends the check well within the bound.
TEST_F(UpdaterTest, AStopEndsACheckWhoseServerIsSilent) {
    Tavela::Testing::StubAnswer held;
    held.hold = true;
    held.body = "{}";
    api.route("GET", "/a/doc.json", {held});
    updater->checkUpdates(false);
    // Waits until the server has the request, so the stop meets an exchange that is under way and
    // not one yet to begin.
    ASSERT_TRUE(waitFor([&] { return !api.requestsTo("/a/doc.json").empty(); }));
    // The bound is 30 seconds, half of the longest hold, so waiting for the answer to be let go
    // would not pass.
    EXPECT_TRUE(updater->stopWithin(30000));
    // The held answer is let go only after the stop. The settling that follows gives a late report
    // the chance to appear, and none may: a stopped check ends without a failure and without
    // "ready".
    api.release();
    settle();
    EXPECT_TRUE(failures.isEmpty()) << failures.join("|").toStdString();
    EXPECT_EQ(QStringList({"checking"}), events);
}

// A document past the bound is refused unread: 5 MiB of spaces before a
// valid document.
TEST_F(UpdaterTest, AnOversizedDocumentIsInvalidData) {
    // A usable win64 offer on its own, and JSON allows spaces before a value. The length, over
    // 5,242,880 bytes, is therefore the only ground for refusing it.
    const std::string valid =
        R"({"entries": [{"platform": {"os": "win64"}, "version": "5.0", "links": [{"rel": "enclosure", "href": "p.msi"}]}]})";
    api.route("GET", "/a/doc.json", 200, std::string(5 * 1024 * 1024, ' ') + valid);
    check();
    EXPECT_EQ(QStringList({"Update server returned invalid data."}), failures);
    EXPECT_EQ("", updater->versionInfo().at(3));
}

TEST_F(UpdaterTest, AnOperationThatThrowsIsReportedByItsThread) {
    serveDocument("pkg/setup.msi");
    check();
    // No private folder can be made below a temporary folder that is missing.
    ScopedEnv tmp("TMPDIR", dir("no-such-folder").toStdString());
    // The temporary folder was changed only after the check, so the error arises inside the
    // download's own thread. It must come back as -1 and a text instead of ending the program.
    download();
    EXPECT_EQ(-1, progress.last());
    // Checked with ASSERT because the next line reads the first element.
    ASSERT_EQ(1, failures.size());
    EXPECT_TRUE(failures[0].startsWith("Cannot create a download folder")) << failures[0].toStdString();
    EXPECT_FALSE(updater->isDownloaded());
}

TEST_F(UpdaterTest, ANewOperationCancelsTheRunningOne) {
    serveDocument("pkg/setup.msi");
    check();
    // The package answers late; the check that follows cancels its download.
    Tavela::Testing::StubAnswer slow;
    slow.body = kPackage;
    // Long enough for the check below to start and finish while the download is still waiting for
    // its answer.
    slow.delayMs = 3000;
    api.route("GET", "/a/pkg/setup.msi", {slow});
    updater->startDownload();
    // Drops the first check's events, so the "ready" waited for below can only come from the
    // second.
    events.clear();
    // Started without stopping the download first: cancelling is the updater's own task. The
    // argument marks the check as automatic, which is read back below.
    updater->checkUpdates(true);
    ASSERT_TRUE(waitFor([&] { return events.contains("ready"); }));
    EXPECT_TRUE(updater->isAutomaticCheck());
    EXPECT_FALSE(updater->isDownloaded());
    // The cancelled download ends without a report of its own.
    EXPECT_FALSE(progress.contains(100));
    EXPECT_FALSE(progress.contains(-1));
}

TEST_F(UpdaterTest, SkipAndRemindLater) {
    EXPECT_FALSE(updater->isVersionSuppressed(QStringLiteral("3.2.0")));
    updater->skipVersion(QStringLiteral("3.2.0"));
    EXPECT_TRUE(updater->isVersionSuppressed(QStringLiteral("3.2.0")));
    EXPECT_FALSE(updater->isVersionSuppressed(QStringLiteral("3.2.1")));
    // A skip holds for the exact text. By compareVersions, 3.2.0 and 3.2 would be equal, so using
    // it here would suppress more than was skipped.
    EXPECT_FALSE(updater->isVersionSuppressed(QStringLiteral("3.2")));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    updater->remindLater();
    // The reminder holds back every version for its time, so 3.2.1 is suppressed although it was
    // never skipped.
    EXPECT_TRUE(updater->isVersionSuppressed(QStringLiteral("3.2.1")));
    const qint64 later = Core::getSettings()->value(QStringLiteral("UpdateLater")).toLongLong();
    // Three days are 259,200 seconds. The stored time must lie between the clock read before the
    // call and the one read after it, each moved on by that span, with five seconds of slack.
    EXPECT_GE(later, now + 3 * 86400 - 5);
    EXPECT_LE(later, QDateTime::currentSecsSinceEpoch() + 3 * 86400 + 5);
    // A reminder time in the past suppresses nothing.
    setSetting("UpdateLater", static_cast<qulonglong>(now - 10));
    EXPECT_FALSE(updater->isVersionSuppressed(QStringLiteral("3.2.1")));
}

TEST_F(UpdaterTest, MachineInstallByTheInstalledProductNames) {
    // The fixture's application name is "Frame Test".
    struct Case {
        QStringList names;
        bool machine;
    } cases[] = {
        {{"Frame Test"}, true},
        {{"Other", "Frame Test 2"}, true},
        {{"Frame Test  12 beta"}, true},
        {{"Frame Tester"}, false},
        {{"My Frame Test"}, false},
        {{"Frame Test beta"}, false},
        {{}, false},
    };
    // A product counts when it is the application name itself, or that name followed by spaces and
    // a number, with further text allowed after the number. "Frame Test  12 beta" fits with its
    // two spaces. "Frame Tester" runs on without a space, "My Frame Test" does not start with the
    // name, and "Frame Test beta" has no number.
    for (const auto& c : cases) {
        // The product list comes from a function that can be replaced, so the test needs no
        // installed products on the machine. Each row puts in its own.
        Updater::setInstalledProducts([&] { return c.names; });
        EXPECT_EQ(c.machine, Updater::isMachineInstall()) << c.names.join(",").toStdString();
    }
}

TEST_F(UpdaterTest, RegistrySlotMakesOneUpdaterAndReleasesIt) {
    auto first = Core::getUpdater();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, Core::getUpdater());
    Core::releaseManagers();
    // The test still holds the first updater, so its address cannot be used again and a different
    // pointer really means a new object.
    EXPECT_NE(first, Core::getUpdater());
}

}  // namespace
