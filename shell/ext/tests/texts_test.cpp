// The extension's localised texts: the strings file of the user's language
// found under the install folder named in the registry stand-in, the
// language's file when the locale has none, and the English texts with one
// log line when there is no install folder or no file for the language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ExtServices.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "qk/Localisation.h"

namespace {

constexpr char kInstallKey[] = "SOFTWARE\\Tavela\\Tavela Didez\\v2";
constexpr char kKey[] = "Network Error";
constexpr char kTranslated[] = "Netzwerkfehler";
constexpr char kFailedLine[] = "Failed to load locale resources: ";

class TextsTest : public shelltest::TaskMemFixture {
protected:
    void TearDown() override {
        TVLOCAL::localisation_table_instance().reset();
        TaskMemFixture::TearDown();
    }

    void registerInstall() {
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kInstallKey, "InstallDir",
                                         PLAT_REG_SZ, install().c_str()));
    }
    void writeStrings(const std::string& name) {
        const std::string folder = install() + "/locales/" + name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name + ".utf8") << kKey << "=\"" << kTranslated << "\"\n";
    }
    std::string install() const { return dir_.path() + "/install"; }

    TempDir dir_{"ext_texts"};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.path() + "/registry"};
};

struct TextsCase {
    const char* name;
    bool installed;
    const char* filesFor;  // the strings file written, "" for none
    const char* locale;    // LC_ALL
    const char* shown;     // what kKey reads as
    const char* failure;   // the logged reason, "" for no line
};

TEST_F(TextsTest, TheLanguagesStringsAreLoadedOrTheEnglishTextsStayWithOneLogLine) {
    const TextsCase cases[] = {
        {"the locale's own file", true, "de_DE", "de_DE.UTF-8", kTranslated, ""},
        {"the language's file for a locale without one", true, "de", "de_AT.UTF-8", kTranslated, ""},
        {"English needs no file", true, "", "en_GB.UTF-8", kKey, ""},
        {"no file for the language", true, "de_DE", "fr_FR.UTF-8", kKey,
         "Could not find locale strings file for: fr_FR"},
        {"no install folder", false, "", "de_DE.UTF-8", kKey, "Unable to find Didez installation directory."},
    };
    for (const TextsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        TVLOCAL::localisation_table_instance().reset();
        if (c.installed) registerInstall();
        if (*c.filesFor) writeStrings(c.filesFor);
        ScopedEnv locale("LC_ALL", c.locale);

        LogCapture log;
        Didez::loadExtensionTexts();
        const std::string text = log.Text();

        EXPECT_EQ(c.shown, TVLOCAL::format(kKey));
        if (*c.failure) {
            EXPECT_EQ(1, log.Count(kFailedLine)) << text;
            EXPECT_EQ(1, log.Count(std::string(kFailedLine) + c.failure)) << text;
        } else {
            EXPECT_EQ(0, log.Count(kFailedLine)) << text;
        }
    }
}

}  // namespace
