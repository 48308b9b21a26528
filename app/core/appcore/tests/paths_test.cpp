// The folder layout: the operations with and without the shell's file
// suffix, the fallbacks when folders cannot be made, the var-folder
// override and the install-tree rules (CA bundle, decryption tool, locales,
// transfer program).
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "CoreAppFixture.h"
#include "FileSystemServices.h"
#include "qk/Utils.h"

namespace {

// Checks the paths the application object derives from three bases: the data root, the home folder
// and the program folder of an install tree. The desktop shell differs from the core object only
// in the suffix it returns, which ends up in the data and log file names. Every test works below
// the fixture's temp folder and creates just the files and folders whose presence decides the
// outcome. A test that builds a second application makes the fixture's object current again before
// it ends.
class ShellApplication : public Tavela::Testing::CoreTestApplication {
public:
    using CoreTestApplication::CoreTestApplication;
    QString dataFileSuffix() override { return QStringLiteral("drive"); }
};

class FolderLayout : public AppFixture {
protected:
    // Creates only an empty program folder; etc, bin and locales are absent until a test makes
    // them.
    void SetUp() override {
        AppFixture::SetUp();
        Tav::Core::Utils::setProgramFolder(dir("install/program"));
        QDir().mkpath(dir("install/program"));
    }
    void TearDown() override {
        Tav::Core::Utils::setProgramFolder(QString());
        AppFixture::TearDown();
    }
    // Creates an empty file along with its parent folders. A failed assertion in here leaves only
    // this helper, not the calling test.
    void touch(const char* name) {
        QDir().mkpath(QFileInfo(dir(name)).absolutePath());
        QFile f(dir(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

// Suffix "" (the core object) and "drive" (the desktop shell).
class FileNames : public FolderLayout, public ::testing::WithParamInterface<bool> {};

// The suffix is simply appended for the data file but follows a dash for the log: the core object
// gives tavela.data and tavela-.log, the shell taveladrive.data and tavela-drive.log.
TEST_P(FileNames, DataAndLogFilesCarryTheSuffix) {
    std::unique_ptr<Core::Application> shell;
    Core::Application* subject = app.get();
    if (GetParam()) {
        shell.reset(new ShellApplication(0, nullptr));
        subject = shell.get();
    }
    const QString suffix = GetParam() ? "drive" : "";
    EXPECT_EQ(subject->dataRoot(), dataRoot());
    EXPECT_EQ(subject->varFolder(), dataRoot() + "/var");
    EXPECT_EQ(subject->dataFilePath(), dataRoot() + "/var/tavela" + suffix + ".data");
    EXPECT_EQ(subject->logPath(), dataRoot() + "/var/log");
    EXPECT_EQ(subject->logFilePath(), dataRoot() + "/var/log/tavela-" + suffix + ".log");
    EXPECT_TRUE(QFileInfo(dataRoot() + "/var/log").isDir());  // made by logPath
    // Asking for the data file's path must not create the file, unlike logPath(), which makes its
    // folder.
    EXPECT_FALSE(QFileInfo::exists(subject->dataFilePath()));
    Core::setApplication(app.get());
}

INSTANTIATE_TEST_SUITE_P(CoreAndShell, FileNames, ::testing::Bool());

TEST_F(FolderLayout, TheDesktopDataFileIsTheRemoteFileSystemsDefaultStore) {
    // The application name is a folder in the data root, so it has to be set before either path is
    // computed.
    QCoreApplication::setApplicationName(QStringLiteral("Tavela Didez"));
    ShellApplication shell(0, nullptr);
    const QString expected = dir("data") + "/Tavela/Tavela Didez/var/taveladrive.data";
    // The remote file system works out this path without an application object; if the two drifted
    // apart, each side would open a different data file.
    EXPECT_EQ(expected, QString::fromStdString(Tavela::FileSystem::defaultDataFilePath()));
    EXPECT_EQ(expected, shell.dataFilePath());
    shell.setVarFolder(dir("other/var"));
    EXPECT_EQ(dir("other/var") + "/taveladrive.data", shell.dataFilePath());
    // The name is process-wide, and the other expected paths are built on "Frame Test".
    QCoreApplication::setApplicationName(QStringLiteral("Frame Test"));
    Core::setApplication(app.get());
}

TEST_F(FolderLayout, TheVarOverrideMovesTheDataFileButNotTheLog) {
    app->setVarFolder(dir("other/var"));
    EXPECT_EQ(app->varFolder(), dir("other/var"));
    EXPECT_EQ(app->dataFilePath(), dir("other/var") + "/tavela.data");
    // The log folder hangs on the data root and not on varFolder(), so the override leaves it in
    // place.
    EXPECT_EQ(app->logPath(), dataRoot() + "/var/log");
    // An empty override counts as none and brings the default back.
    app->setVarFolder(QString());
    EXPECT_EQ(app->varFolder(), dataRoot() + "/var");
}

TEST_F(FolderLayout, UserFoldersComeFromHome) {
    const QString home = dir("home");
    EXPECT_EQ(app->downloadsFolder(), home + "/Downloads");
    EXPECT_EQ(app->localCachePath(), home + "/.tavela/localcache");
    EXPECT_EQ(app->documentsFolder(), home + "/Documents");
    EXPECT_EQ(app->payloadFolder(), home + "/Documents");
    EXPECT_TRUE(QFileInfo(home + "/Documents").isDir());
    EXPECT_EQ(app->archiveFolder(), home + "/Documents/Frame Test Archive");
    // The desktop folder is taken from Qt, as the platform may place it somewhere other than
    // directly below home.
    EXPECT_EQ(app->desktopFolder(),
              QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/TavelaDrive (Preview)");
    EXPECT_EQ(app->servicesFolder(), "");
    EXPECT_EQ(app->legacyFolder(), "");
}

TEST_F(FolderLayout, FoldersThatCannotBeMadeFallBack) {
    touch("home/Documents");  // a file where the documents folder should be
    record();
    // The two fallbacks differ: payload goes to the home folder, the archive to the temp folder.
    // The archive fails as well because its parent is now a file.
    EXPECT_EQ(app->payloadFolder(), QDir::homePath());
    EXPECT_EQ(app->archiveFolder(), QDir::tempPath());
    EXPECT_TRUE(logged("ERROR: Application::payloadFolder() could not create path " + dir("home/Documents")));
    EXPECT_TRUE(logged("ERROR: Application::archiveFolder() could not create path " + dir("home/Documents") +
                       "/Frame Test Archive"));

    touch("data/Tavela/Frame Test/var");  // nor can the log folder be made
    // There is no fallback for the log: the path comes back unchanged though the folder does not
    // exist, and only the error line tells.
    EXPECT_EQ(app->logPath(), dataRoot() + "/var/log");
    EXPECT_TRUE(logged("ERROR: Application::logPath() could not create path " + dataRoot() + "/var/log"));
}

TEST_F(FolderLayout, TheCaBundleIsInEtcWhenThatExistsElseBesideTheProgramFolder) {
    EXPECT_EQ(app->caBundlePath(), dir("install") + "/curl-ca-bundle.crt");
    QDir().mkpath(dir("install/etc"));
    // The same object now gives another answer, so the choice is made anew on each call and not
    // kept.
    EXPECT_EQ(app->caBundlePath(), dir("install/etc") + "/curl-ca-bundle.crt");
}

TEST_F(FolderLayout, TheDecryptionToolIsBesideTheProgramOrInBin) {
    // The fallback is joined as text and keeps its "..", so a comparison with a cleaned path would
    // fail.
    EXPECT_EQ(app->cryptToolPath(), dir("install/program") + "/../bin/tavelacrypt");  // whether or not it exists
    touch("install/program/tavelacrypt");
    EXPECT_EQ(app->cryptToolPath(), dir("install/program") + "/tavelacrypt");
}

TEST_F(FolderLayout, LocalesAndTheTransferProgramComeFromTheInstallTree) {
    EXPECT_EQ(app->localesFolder("de"), dir("install") + "/locales/de");
    // An empty language adds nothing, not even a trailing slash.
    EXPECT_EQ(app->localesFolder(""), dir("install") + "/locales");
    touch("install/bin/tvcp");
    EXPECT_EQ(app->transferProgramPath(), dir("install/bin/tvcp"));
    // The derived folder ends in a slash, whereas an override comes back exactly as it was set.
    EXPECT_EQ(app->transferProgramFolder(), dir("install/bin/"));
    // Overrides win; the path is kept once found.
    app->setTransferProgramPath("/opt/t/tvcp");
    app->setTransferProgramFolder("/opt/t");
    EXPECT_EQ(app->transferProgramPath(), "/opt/t/tvcp");
    EXPECT_EQ(app->transferProgramFolder(), "/opt/t");
}

}  // namespace
