// The built tool run twice on a folder that holds a file stored under its
// plain name with its trailer in a side file, on a private X display with
// the passphrase typed into its window, with the setting that deletes
// encrypted files after decryption on and off. The side trailer goes with
// its ciphertext (renamed with it, deleted with it), so the second run never
// takes the decrypted file for an encrypted one, and the ciphertext that was
// kept still decrypts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CryptTestSupport.h"
#include "XWindowKeys.h"

namespace {

using Names = std::vector<std::string>;

Names namesIn(const std::string& folder) {
    Names names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SideTrailer : public ::testing::Test {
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
    int runUntil(const std::string& folder, const Names& expected) {
        tvtest::ChildProcess child;
        EXPECT_TRUE(child.start({TAVELACRYPT_PROGRAM, folder}, env, logs.file("stderr.txt")));
        const std::string title = "Tavela Crypt - " + folder;
        EXPECT_TRUE(tvtest::waitFor([&] { return tvx11::hasWindowTitled(title, true); }))
            << tvtest::readWhole(logs.file("stderr.txt"));
        EXPECT_TRUE(tvx11::typeIn(title, "secret", true));
        EXPECT_TRUE(tvtest::waitFor([&] { return namesIn(folder) == expected; }))
            << ::testing::PrintToString(namesIn(folder)) << tvtest::readWhole(logs.file("stderr.txt"));
        return tvtest::ChildProcess::exitCode(child.stop(SIGTERM));
    }

    TempDir root{"crypt_side_user"};
    TempDir logs{"crypt_side_logs"};
    TempDir files{"crypt_side"};
    std::vector<std::string> env;
};

TEST_F(SideTrailer, ASideTrailerGoesWithItsCiphertextAcrossTwoRuns) {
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

}  // namespace
