// The drex link handler's registration on the registry stand-in and in temp
// XDG folders: the three values per root, a read-only machine root, removal
// of only our own values and files, and the log-in start's autostart entry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include "CoreAppFixture.h"
#include "ProtocolRegistration.h"
#include "Settings.h"
#include "plat_desktop.h"
#include "plat_registry.h"
#include "qk/Utils.h"

namespace {

// Registers and removes the drex link handler for the current user and for the machine, and checks
// both places it lives in: registry values and desktop files. Each scope pairs a registry root
// with an applications folder and a mimeapps.list, all redirected into the fixture's temp folder.
// Removal compares before it deletes, so values and files written by others survive. The log-in
// start works alike on an autostart file, which is brought in line when the settings are stored.
const char* const kKey = "Software\\Classes\\drex";
const char* const kCommandKey = "Software\\Classes\\drex\\shell\\open\\command";

QString regText(plat_reg_root root, const char* key, const char* name) {
    std::vector<char> buf(8192);
    size_t len = buf.size();
    if (plat_reg_query(root, PLAT_REG_VIEW_64, key, name, nullptr, buf.data(), &len) != 0)
        return QStringLiteral("<none>");
    return QString::fromUtf8(buf.data());
}

// Uses the same marker for a file that cannot be opened; searches for an entry's text in it simply
// fail.
QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}

class ProtocolRegistration : public AppFixture {
protected:
    // Points the machine-wide folders into the temp folder, so that registering for the machine
    // never touches the real system.
    void SetUp() override {
        AppFixture::SetUp();
        plat_desktop_set_machine_dirs(QFile::encodeName(dir("sys/applications")).constData(),
                                      QFile::encodeName(dir("sys/xdg")).constData());
    }
    // Gives the machine root its write access back, because the read-only test leaves it switched
    // off and the next test would fail to register.
    void TearDown() override {
        plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 1);
        plat_desktop_set_machine_dirs(nullptr, nullptr);
        AppFixture::TearDown();
    }
    struct Scope {
        const char* root;
        plat_reg_root reg;
        QString apps;
        QString mimeapps;
    };
    // Built on each call because the paths depend on the temp folder of the running test.
    std::vector<Scope> scopes() {
        return {{"HKEY_CURRENT_USER", PLAT_REG_CURRENT_USER, dir("data/applications"), dir("config/mimeapps.list")},
                {"HKEY_LOCAL_MACHINE", PLAT_REG_LOCAL_MACHINE, dir("sys/applications"), dir("sys/xdg/mimeapps.list")}};
    }
    static QString exe() { return QCoreApplication::applicationFilePath(); }
};

TEST_F(ProtocolRegistration, WritesTheThreeValuesAndTheDesktopHandlerPerScope) {
    // The two-argument arg() replaces both marks in one pass, so the literal %1 for the link
    // survives and a percent sign in the program path does no harm. For /opt/t the result is
    // "/opt/t" --protocol "%1".
    const QString command = QStringLiteral("\"%1\" --protocol \"%2\"").arg(exe(), QStringLiteral("%1"));
    for (const Scope& s : scopes()) {
        for (int round = 0; round < 2; ++round) {  // registering twice writes the same
            ASSERT_TRUE(Core::registerProtocol(QString::fromLatin1(s.root))) << s.root;
            // The quotation marks are part of the stored value.
            EXPECT_EQ("\"URL: drex protocol\"", regText(s.reg, kKey, ""));
            EXPECT_EQ("", regText(s.reg, kKey, "URL Protocol"));
            EXPECT_EQ(command, regText(s.reg, kCommandKey, ""));
            EXPECT_EQ(command, Core::protocolCommand());
            const QString entry = fileText(s.apps + QStringLiteral("/taveladrive-drex.desktop"));
            EXPECT_TRUE(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/drex;\n"))) << entry.toStdString();
            // The desktop entry has its own placeholder, %u, which arg() leaves alone because it
            // is not a numbered mark.
            EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"%1\" --protocol %u\n").arg(exe())))
                << entry.toStdString();
            const QString list = fileText(s.mimeapps);
            EXPECT_TRUE(list.contains(QStringLiteral("[Default Applications]"))) << list.toStdString();
            EXPECT_TRUE(list.contains(QStringLiteral("x-scheme-handler/drex=taveladrive-drex.desktop")))
                << list.toStdString();
        }
    }
    // A well-known root name is not enough; this one is refused although it exists on Windows.
    EXPECT_FALSE(Core::registerProtocol(QStringLiteral("HKEY_CLASSES_ROOT")));
}

TEST_F(ProtocolRegistration, AReadOnlyMachineRootWritesNothing) {
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 0);
    EXPECT_FALSE(Core::registerProtocolSystem());
    // Not even an empty key may remain, and the desktop files below must be missing too: a
    // registry that refuses stops the whole registration.
    EXPECT_EQ(ENOENT, plat_reg_key_exists(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey));
    EXPECT_FALSE(QFileInfo::exists(dir("sys/applications/taveladrive-drex.desktop")));
    EXPECT_FALSE(QFileInfo::exists(dir("sys/xdg/mimeapps.list")));
    // Removal reports failure on a read-only root even with nothing registered, while on a
    // writable root the same call succeeds.
    EXPECT_FALSE(Core::unregisterProtocolSystem());
    // The user's registration does not need the machine root.
    EXPECT_TRUE(Core::registerProtocolUser());
    EXPECT_EQ(0, plat_reg_key_exists(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kKey));
}

TEST_F(ProtocolRegistration, UnregisteringNothingSucceedsAndCreatesNothing) {
    EXPECT_TRUE(Core::unregisterProtocolUser());
    EXPECT_TRUE(Core::unregisterProtocolSystem());
    // Looking for values to remove must not create the key on the way.
    EXPECT_EQ(ENOENT, plat_reg_key_exists(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kKey));
    EXPECT_FALSE(QFileInfo::exists(dir("data/applications/taveladrive-drex.desktop")));
}

TEST_F(ProtocolRegistration, UnregisterRemovesOnlyWhatThisProgramWrote) {
    for (const Scope& s : scopes()) {
        ASSERT_TRUE(Core::registerProtocol(QString::fromLatin1(s.root)));
        // Another program's additions below the key.
        plat_reg_set_string(s.reg, PLAT_REG_VIEW_64, kKey, "EditFlags", PLAT_REG_SZ, "2");
        // A foreign subkey means that the drex key cannot be deleted as a whole; values have to go
        // one at a time.
        plat_reg_set_string(s.reg, PLAT_REG_VIEW_64, "Software\\Classes\\drex\\DefaultIcon", "", PLAT_REG_SZ, "x.ico");
        ASSERT_TRUE(Core::unregisterProtocol(QString::fromLatin1(s.root)));
        EXPECT_EQ("<none>", regText(s.reg, kKey, ""));
        EXPECT_EQ("<none>", regText(s.reg, kKey, "URL Protocol"));
        EXPECT_EQ("<none>", regText(s.reg, kCommandKey, ""));
        EXPECT_EQ("2", regText(s.reg, kKey, "EditFlags"));
        EXPECT_EQ("x.ico", regText(s.reg, "Software\\Classes\\drex\\DefaultIcon", ""));
        EXPECT_FALSE(QFileInfo::exists(s.apps + QStringLiteral("/taveladrive-drex.desktop")));
        // Only the entry naming our desktop file has to be gone from the list; the check also
        // passes if the list itself was removed.
        EXPECT_FALSE(fileText(s.mimeapps).contains(QStringLiteral("taveladrive-drex.desktop")));
    }
}

TEST_F(ProtocolRegistration, AHandlerAnotherProgramInstalledStays) {
    ASSERT_TRUE(Core::registerProtocolUser());
    // Another program took the scheme over since.
    plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kCommandKey, "", PLAT_REG_SZ, "\"/opt/other\" \"%1\"");
    QFile entry(dir("data/applications/taveladrive-drex.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write("[Desktop Entry]\nName=Other\nExec=/opt/other %u\n");
    // Closing writes the buffered text to disk, so that the removal reads the other program's
    // content.
    entry.close();
    ASSERT_TRUE(Core::unregisterProtocolUser());
    EXPECT_EQ("\"/opt/other\" \"%1\"", regText(PLAT_REG_CURRENT_USER, kCommandKey, ""));
    // This value is still the one we wrote, yet it stays: once the command belongs to another
    // program, the registration as a whole is its property.
    EXPECT_EQ("", regText(PLAT_REG_CURRENT_USER, kKey, "URL Protocol"));
    EXPECT_TRUE(QFileInfo::exists(entry.fileName()));
}

TEST_F(ProtocolRegistration, RunAtLogonWritesAndRemovesTheAutostartEntry) {
    const QString autostart = dir("config/autostart/taveladrive.desktop");
    Core::Settings::setPlatformLaunchOnStart(true);
    // Storing is the step that brings the autostart file in line with the setting; here it creates
    // the file, further down it removes it.
    Core::getSettings()->store();
    const QString text = fileText(autostart);
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"%1\"\n").arg(exe()))) << text.toStdString();
    EXPECT_TRUE(Tav::Core::Utils::isRunAtLogon(QCoreApplication::applicationName()));

    Core::Settings::setPlatformLaunchOnStart(false);
    Core::getSettings()->store();
    EXPECT_FALSE(QFileInfo::exists(autostart));
    EXPECT_FALSE(Tav::Core::Utils::isRunAtLogon(QCoreApplication::applicationName()));

    // A file of that name that is not ours is left alone.
    QDir().mkpath(QFileInfo(autostart).path());
    QFile foreign(autostart);
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("[Desktop Entry]\nName=Mine\n");
    foreign.close();
    // The setting is still off, so this store would delete an entry of ours. The file under the
    // same name has other content and must come through unchanged to the last byte.
    Core::getSettings()->store();
    EXPECT_EQ("[Desktop Entry]\nName=Mine\n", fileText(autostart));
}

}  // namespace
