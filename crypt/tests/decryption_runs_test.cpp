// The built tool decrypting folders as a user runs it, on a private X
// display with the passphrase typed into its window: a folder that holds a
// file stored under its plain name with its trailer in a side file, run
// twice with the setting that deletes encrypted files after decryption on
// and off (the side trailer goes with its ciphertext, renamed with it and
// deleted with it, so the second run never takes the decrypted file for an
// encrypted one, and the ciphertext that was kept still decrypts); the
// hidden leftovers of a killed run removed by the next; and files under
// every name Linux allows.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CryptTestSupport.h"
#include "XWindowKeys.h"

namespace {

using Names = std::vector<std::string>;

using crypttest::namesIn;

class DecryptionRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, std::getenv("DISPLAY"));
        env = tvtest::onTheTestsDisplay(tvtest::userFolderEnvironment(root.path()));
    }
    void setDeleteEncrypted(bool on) {
        const std::string folder = root.file("config/Tavela");
        ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
        crypttest::writeText(folder + "/Crypt.conf",
                             std::string("[settings]\ndeleteEncrypted=") + (on ? "true" : "false") + "\n");
    }
    // Runs the tool on the folder with the passphrase typed, until the
    // folder holds exactly the names expected; then a stop signal, whose
    // exit code (nothing failed, nothing pending: 0) is returned.
    // With also, until that holds too.
    int runUntil(const std::string& folder, const Names& expected, const std::function<bool()>& also = nullptr) {
        tvtest::ChildProcess child;
        EXPECT_TRUE(child.start({TAVELACRYPT_PROGRAM, folder}, env, logs.file("stderr.txt")));
        const std::string title = "Tavela Crypt - " + folder;
        EXPECT_TRUE(tvtest::waitFor([&] { return tvx11::hasWindowTitled(title, true); }))
            << tvtest::readWhole(logs.file("stderr.txt"));
        const Names before = namesIn(folder);
        EXPECT_TRUE(tvx11::typeIn(title, "secret", true));
        // A Return that came before the tool had listed its files found
        // nothing to decrypt yet, with the passphrase left typed; keys that
        // came before the field had the focus (a loaded machine) left
        // nothing typed. Either way the passphrase is typed again over
        // whatever stands, then Return. A small file decrypts in far less
        // than the wait, so a run that began is never met by a second Return.
        if (!tvtest::waitFor([&] { return namesIn(folder) != before; }, 10000)) {
            EXPECT_TRUE(tvx11::retypeIn(title, "secret", true));
        }
        EXPECT_TRUE(tvtest::waitFor([&] { return namesIn(folder) == expected && (!also || also()); }))
            << ::testing::PrintToString(namesIn(folder)) << tvtest::readWhole(logs.file("stderr.txt"));
        return tvtest::ChildProcess::exitCode(child.stop(SIGTERM));
    }

    TempDir root{"crypt_side_user"};
    TempDir logs{"crypt_side_logs"};
    TempDir files{"crypt_side"};
    std::vector<std::string> env;
};

TEST_F(DecryptionRuns, ASideTrailerGoesWithItsCiphertextAcrossTwoRuns) {
    const crypttest::Bytes plain = crypttest::pattern(4000);
    for (const bool deleteEncrypted : {false, true}) {
        SCOPED_TRACE(deleteEncrypted ? "deleting encrypted files" : "keeping encrypted files");
        setDeleteEncrypted(deleteEncrypted);
        const std::string folder = files.file(deleteEncrypted ? "delete" : "keep");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        crypttest::Bytes trailer;
        crypttest::writeFile(folder + "/report.pdf", crypttest::encryptApart(plain, "secret", &trailer));
        crypttest::writeFile(folder + "/report.pdf.tav-meta", trailer);

        // The first run: the plaintext takes the name, the ciphertext gains
        // the extension and its trailer goes along (or both are deleted).
        const Names afterFirst = deleteEncrypted
                                     ? Names{"report.pdf"}
                                     : Names{"report.pdf", "report.pdf.tavela-env", "report.pdf.tavela-env.tav-meta"};
        EXPECT_EQ(0, runUntil(folder, afterFirst));
        EXPECT_EQ(plain, crypttest::readFile(folder + "/report.pdf"));

        if (deleteEncrypted) {
            // Nothing encrypted is left: the plaintext is no match.
            tvtest::ChildProcess test;
            ASSERT_TRUE(test.start({TAVELACRYPT_PROGRAM, "-test", folder}, env, logs.file("test.txt")));
            EXPECT_EQ(255, tvtest::ChildProcess::exitCode(test.wait()));
        } else {
            // The second run decrypts the kept ciphertext with its trailer
            // beside the plaintext, which stays as it is.
            Names afterSecond = afterFirst;
            afterSecond.insert(afterSecond.begin(), "report(decrypted).pdf");
            EXPECT_EQ(0, runUntil(folder, afterSecond));
            EXPECT_EQ(plain, crypttest::readFile(folder + "/report(decrypted).pdf"));
        }
        EXPECT_EQ(plain, crypttest::readFile(folder + "/report.pdf"));
    }
}

// What a killed run left where unnamed files could not be made (the hidden
// temporary file with the plaintext) goes at the next run over the folder;
// a hidden file of a name the tool never makes stays.
TEST_F(DecryptionRuns, ARunRemovesTheHiddenLeftoversOfAKilledRun) {
    setDeleteEncrypted(false);
    const crypttest::Bytes plain = crypttest::pattern(3000, 5);
    const std::string folder = files.file("leftovers");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    crypttest::writeFile(folder + "/report.pdf.tavela-env", crypttest::encrypt(plain, "secret"));
    crypttest::writeFile(folder + "/.report.pdf.part-9c0ffee", plain);
    crypttest::writeText(folder + "/.notes.part-draft", "the user's own");
    EXPECT_EQ(0, runUntil(folder, {".notes.part-draft", "report.pdf", "report.pdf.tavela-env"}));
    EXPECT_EQ(plain, crypttest::readFile(folder + "/report.pdf"));
}

// Names that are not UTF-8 (under either locale), that hold a backslash or
// a line feed, and a path past 520 bytes: each file decrypts under the name
// without the extension, byte for byte, and nothing fails.
TEST_F(DecryptionRuns, EveryNameLinuxAllowsDecrypts) {
    const crypttest::Bytes plain = crypttest::pattern(5000, 3);
    const crypttest::Bytes encrypted = crypttest::encrypt(plain, "secret");
    for (const char* lang : {"LANG=C.UTF-8", "LANG=C"}) {
        SCOPED_TRACE(lang);
        const std::string folder = files.file(std::string("names-") + (std::string(lang) == "LANG=C" ? "c" : "utf8"));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        std::string deep = folder;
        for (int i = 0; i < 4; ++i) {
            deep += "/" + std::string(200, static_cast<char>('a' + i));
            ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
        }
        const std::string names[] = {folder + "/caf\xe9.txt", folder + "/back\\slash.txt", folder + "/new\nline.txt",
                                     deep + "/deep.bin"};
        for (const std::string& name : names) crypttest::writeFile(name + ".tavela-env", encrypted);
        std::vector<std::string> saved = env;
        env.push_back(lang);
        Names expected = namesIn(folder);
        for (const std::string& name : names)
            if (name.rfind(deep, 0) != 0) expected.push_back(name.substr(folder.size() + 1));
        std::sort(expected.begin(), expected.end());
        const std::string deepOutput = deep + "/deep.bin";
        EXPECT_EQ(0, runUntil(folder, expected, [&] {
                      struct stat there;
                      return stat(deepOutput.c_str(), &there) == 0;
                  }));
        env = saved;
        for (const std::string& name : names) EXPECT_EQ(plain, crypttest::readFile(name)) << name.size();
    }
}

}  // namespace
