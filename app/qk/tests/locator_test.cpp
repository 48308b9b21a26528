// The transfer program locator on a temporary install tree: where the
// program and its companion files are found, with the lines it logs, and the
// test for client-side encrypted files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <unistd.h>

#include "TempDir.h"
#include "qk/Logger.h"
#include "qk/Utils.h"

namespace {

using Tav::Core::Utils;

// Checks which paths the locator returns, what it logs on the way and which files it takes for
// encrypted. The fixture sets a folder named program below a temp root as the program folder, so
// the locator derives the install root as its parent. Log lines are collected in a list that
// belongs to the fixture. Tests then add or remove files and ask again. The folder override, the
// appender and the threshold are process-wide, so they are set before each test and put back after
// it.
class Recorder : public Qk::Core::Appender {
public:
    explicit Recorder(QStringList* out) : out_(out) {}
    void append(const QString& line) override { out_->append(line); }

private:
    // Not owned. It points at the fixture's list, which outlives its use here because TearDown
    // takes the appender out before the members are destroyed.
    QStringList* out_;
};

// Creates missing parent folders first, so a test can name a deep path directly, and replaces
// earlier content. The file is closed on return. A failed ASSERT_TRUE leaves only this helper; the
// calling test is marked failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// root/program is the executable's folder, root the install root.
class Locator : public ::testing::Test {
protected:
    void SetUp() override {
        root = QString::fromStdString(tmp.path());
        program = root + QStringLiteral("/program");
        QDir().mkpath(program);
        Utils::setProgramFolder(program);
        Qk::Core::Logger::instance()->setAppender(new Recorder(&lines));
        // The line about a program found beside the executable is only INFO, which the usual
        // warning threshold would drop.
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelTrace);
    }
    void TearDown() override {
        // An empty folder removes the override, so the running program's own folder counts again.
        Utils::setProgramFolder(QString());
        Qk::Core::Logger::instance()->setAppender(nullptr);
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelWarning);
    }

    TempDir tmp{"locator"};
    QString root;
    QString program;
    QStringList lines;
};

TEST_F(Locator, TransferProgramIsTakenFromBinFirstThenBesideTheExecutable) {
    struct Case {
        bool inBin;
        bool beside;
        const char* expected;  // relative to root
        const char* line;      // "" for none
    };
    // A program in bin wins without a log line, even when both exist. With neither present the
    // path beside the executable is still returned, and only the ERROR line tells this apart from
    // a real find.
    const Case cases[] = {
        {true, false, "/bin/tvcp", ""},
        {true, true, "/bin/tvcp", ""},
        {false, true, "/program/tvcp", "INFO: Found tvcp: %1/program/tvcp"},
        {false, false, "/program/tvcp", "ERROR: Could not find path to tvcp: %1/program/tvcp"},
    };
    for (const Case& c : cases) {
        // Both copies go first, so that a file made for one case cannot decide the next.
        QFile::remove(root + "/bin/tvcp");
        QFile::remove(program + "/tvcp");
        if (c.inBin) writeFile(root + "/bin/tvcp", "x");
        if (c.beside) writeFile(program + "/tvcp", "x");
        lines.clear();
        EXPECT_EQ(Utils::tvcpPath(), root + c.expected) << c.inBin << c.beside;
        // arg puts the root in place of %1; a case with an empty line expects no log output at
        // all.
        const QStringList expectedLines = *c.line ? QStringList{QString::fromLatin1(c.line).arg(root)} : QStringList{};
        EXPECT_EQ(lines, expectedLines) << c.inBin << c.beside;
    }
}

TEST_F(Locator, CompanionFilesLieInTheInstallRootsEtcFolder) {
    // The etc folder does not exist yet, so these paths are built from the root without looking
    // for the files.
    EXPECT_EQ(Utils::installRootPath(), root);
    EXPECT_EQ(Utils::confFilePath(), root + "/etc/tavela.conf");
    EXPECT_EQ(Utils::webCertPath(), root + "/etc/tavela_web_cert.pem");
    EXPECT_EQ(Utils::webKeyPath(), root + "/etc/tavela_web_key.pem");
    EXPECT_EQ(Utils::sshKeyOpensshPath(), root + "/etc/tavelaweb_id_dsa.openssh");
    EXPECT_EQ(Utils::sshKeyPuttyPath(), root + "/etc/tavelaweb_id_dsa.putty");
    // Only the token key answers for its absence.
    EXPECT_EQ(Utils::tokenAuthKeyPath(), QString());
    writeFile(root + "/etc/tavela_tokenauth_id_rsa", "key");
    EXPECT_EQ(Utils::tokenAuthKeyPath(), root + "/etc/tavela_tokenauth_id_rsa");
}

TEST_F(Locator, WithoutAnOverrideTheRunningProgramsFolderCounts) {
    Utils::setProgramFolder(QString());
    // No QCoreApplication: Qt answers with the executable's own folder all the same.
    const QString exeDir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    EXPECT_EQ(Utils::installRootPath(), QDir::cleanPath(exeDir + "/.."));
}

TEST_F(Locator, EncryptedFilesAreKnownBySuffixOrTrailer) {
    const QByteArray trailer("\xB1\x0B\xB1\x0B", 4);
    struct Case {
        const char* name;
        QByteArray content;
        bool encrypted;
    };
    // Either sign is enough: the suffix works even on an empty file, and the four trailer bytes
    // work under any name. The trailer must be the very end of the content, so one wrong byte or a
    // trailer at the front does not count, and "abc" is too short to hold one.
    const Case cases[] = {
        {"report.pdf.tavela-env", "plain text", true},
        {"empty.tavela-env", "", true},
        {"REPORT.TAVELA-ENV", "plain text", false},  // the suffix is case-sensitive
        {"three", "abc", false},
        {"only-trailer", trailer, true},
        {"data.bin", "payload" + trailer, true},
        {"almost.bin", "payload" + QByteArray("\xB1\x0B\xB1\x0C", 4), false},
        {"trailer-first.bin", trailer + "payload", false},
    };
    for (const Case& c : cases) {
        const QString path = root + "/files/" + c.name;
        writeFile(path, c.content);
        EXPECT_EQ(Utils::isEncryptedFile(path), c.encrypted) << c.name;
    }
    EXPECT_FALSE(Utils::isEncryptedFile(root + "/files"));          // a folder
    EXPECT_FALSE(Utils::isEncryptedFile(root + "/files/missing"));  // nothing there
    const QString locked = root + "/files/locked.bin";
    writeFile(locked, "payload" + trailer);
    // Empty permissions take away all access. Root can read the file regardless, so the check is
    // left out when the test runs as root.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    if (getuid() != 0) {
        EXPECT_FALSE(Utils::isEncryptedFile(locked));  // unreadable counts as not encrypted
    }
}

TEST_F(Locator, EncryptedContentIsFoundAtAnyDepthButNotThroughLinks) {
    EXPECT_FALSE(Utils::containsEncryptedFiles({}));
    writeFile(root + "/tree/a.txt", "plain");
    writeFile(root + "/tree/one/b.txt", "plain");
    writeFile(root + "/tree/one/two/c.txt", "plain");
    // A listed path that does not exist is passed over rather than treated as a hit or an error.
    EXPECT_FALSE(Utils::containsEncryptedFiles({root + "/tree", root + "/missing"}));

    // A link to an encrypted file elsewhere is not followed.
    writeFile(root + "/elsewhere/secret.tavela-env", "x");
    // The link's own name also ends in the suffix, so this shows that a link is skipped before its
    // name is judged. The second link does the same for a whole folder.
    ASSERT_TRUE(QFile::link(root + "/elsewhere/secret.tavela-env", root + "/tree/one/link.tavela-env"));
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/tree/one/linkdir"));
    EXPECT_FALSE(Utils::containsEncryptedFiles({root + "/tree"}));

    writeFile(root + "/tree/one/two/three/d.tavela-env", "x");
    // The missing first entry must not end the search; the match lies three folders below the
    // second.
    EXPECT_TRUE(Utils::containsEncryptedFiles({root + "/missing", root + "/tree"}));
    // A listed file counts on its own.
    EXPECT_TRUE(Utils::containsEncryptedFiles({root + "/tree/one/two/three/d.tavela-env"}));
}

TEST_F(Locator, AVeryDeepTreeIsSearchedWithoutRunningOutOfStack) {
    QString deep = root + "/deep";
    // Builds 300 nested folders. The file at the bottom has no telling suffix, so it is found only
    // if the search gets all the way down and reads its last four bytes.
    for (int i = 0; i < 300; ++i) deep += "/d";
    ASSERT_TRUE(QDir().mkpath(deep));
    writeFile(deep + "/bottom.bin", QByteArray("x\xB1\x0B\xB1\x0B", 5));
    EXPECT_TRUE(Utils::containsEncryptedFiles({root + "/deep"}));
}

}  // namespace
