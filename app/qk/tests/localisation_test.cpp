// Localised messages on real strings files in a temp translations folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "qk/Localisation.h"

namespace {

using TVLOCAL::KVParser;
using TVLOCAL::localisation_table_instance;

// Drives the process-wide message table through real strings files. A test writes a locale's file
// below the temp folder, loads it with a fresh parser, and then asks format or text what a message
// has become. The loaded entries stay in that one shared table, so it is reset after each test to
// keep translations from reaching the next. The line rules and the conversion signatures are
// checked directly, without the table.
class Localisation : public ::testing::Test {
protected:
    TempDir dir_{"tv_locale"};
    void TearDown() override { localisation_table_instance().reset(); }

    // Puts the text at de/de.utf8 for locale "de", the layout that load searches. Binary mode
    // keeps "\r\n" and raw bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before a load reads it.
    void write(const std::string& locale, const std::string& text) {
        mkdir(dir_.file(locale).c_str(), 0700);
        std::ofstream(dir_.file(locale + "/" + locale + ".utf8"), std::ios::binary) << text;
    }
    std::string load(const std::string& locale) {
        // Load reports failure by throwing a std::string; handing it back lets a test compare the
        // exact message, with "" meaning success.
        try {
            localisation_table_instance().load(new KVParser(".utf8"), locale, dir_.path());
        } catch (const std::string& e) {
            return e;
        }
        return std::string();
    }
};

TEST_F(Localisation, EnglishNeedsNoFile) {
    EXPECT_EQ(load("en_US"), "");
    EXPECT_EQ(TVLOCAL::format("Could not delete %s. %s", "/x", "busy"), "Could not delete /x. busy");
}

TEST_F(Localisation, LanguageFileServesARegionWithoutItsOwn) {
    write("de", "Could not delete %s. %s=Konnte %s nicht l\xC3\xB6schen. %s\n");
    // No de_CH folder exists yet, so the region is served by the file of its language, "de".
    EXPECT_EQ(load("de_CH"), "");
    EXPECT_EQ(TVLOCAL::format("Could not delete %s. %s", "/x", ""), "Konnte /x nicht l\xC3\xB6schen. ");
    // A key without an entry serves as its own format string.
    EXPECT_EQ(TVLOCAL::format("Not in the file %d", 7), "Not in the file 7");
    // The region's own file wins when it exists.
    write("de_CH", "Path is ..=Pfad ist .. (CH)\n");
    EXPECT_EQ(load("de_CH"), "");
    EXPECT_EQ(TVLOCAL::format("Path is .."), "Pfad ist .. (CH)");
}

TEST_F(Localisation, LinesOfTheStringsFile) {
    // value returns the key itself when there is no entry, so below an answer equal to the key
    // means that the line was not stored.
    KVParser p(".utf8");
    p.parseText(
        "quoted=\"  Zitiert  \"\n"
        "two=equal=signs\n"
        "no equals sign\n"
        "=no key\n"
        "empty=  \"\" \n"
        " spaced key =value\n"
        "dup=first\n"
        "dup=second\n"
        "blanks=\t text \r\n"
        "last=no newline");
    // Blanks are stripped inside the quotes as well as outside them.
    EXPECT_EQ(p.value("quoted"), "Zitiert");
    EXPECT_EQ(p.value("two"), "two");  // ignored: its own key comes back
    // A value that is empty once unquoted counts as no translation.
    EXPECT_EQ(p.value("empty"), "empty");
    // Values are trimmed but keys are not, so the blanks around this key are part of it.
    EXPECT_EQ(p.value(" spaced key "), "value");
    EXPECT_EQ(p.value("spaced key"), "spaced key");
    EXPECT_EQ(p.value("dup"), "second");
    EXPECT_EQ(p.value("blanks"), "text");
    EXPECT_EQ(p.value("last"), "no newline");
    EXPECT_EQ(p.entries.count(""), 0u);
}

TEST_F(Localisation, EntriesWhosePlaceholdersDifferAreDropped) {
    // An entry is kept only if key and value have the same conversion signature. "Two %s %d" gives
    // "s,d," but its value gives "d,s,", so order counts too; width and flags do not, which keeps
    // the last line.
    write("fr",
          "Value %s=Valeur %d\n"
          "Two %s %d=Deux %d %s\n"
          "Count %d=Compte %s %s\n"
          "Same %s and %d=M\xC3\xAAme %s et %d\n"
          "Percent 100%%=Cent pour cent\n"
          "Width %5d=Largeur %-3d\n");
    EXPECT_EQ(load("fr_FR"), "");
    // Dropped entries fall back to their keys and format safely.
    EXPECT_EQ(TVLOCAL::format("Value %s", "v"), "Value v");
    // With the swapped entry in use, %d would read the string pointer and %s the integer.
    EXPECT_EQ(TVLOCAL::format("Two %s %d", "a", 2), "Two a 2");
    EXPECT_EQ(TVLOCAL::format("Count %d", 3), "Count 3");
    EXPECT_EQ(TVLOCAL::format("Same %s and %d", "x", 1), "M\xC3\xAAme x et 1");
    EXPECT_EQ(TVLOCAL::format("Percent 100%%"), "Cent pour cent");
    // The translation's own width applies: %-3d pads 4 to three columns on the right.
    EXPECT_EQ(TVLOCAL::format("Width %5d", 4), "Largeur 4  ");
}

TEST_F(Localisation, InvalidUtf8AndMissingFilesAreRefused) {
    write("es", "Path is ..=Ruta \xFF\n");
    std::string error = load("es_ES");
    EXPECT_EQ(error, "File contains invalid utf8: " + dir_.file("es/es.utf8") + "\n");
    EXPECT_EQ(TVLOCAL::format("Path is .."), "Path is ..");

    // Neither it_IT nor it has a file; the message names the locale asked for.
    EXPECT_EQ(load("it_IT"), "Could not find locale strings file for: it_IT\n");
    EXPECT_EQ(TVLOCAL::format("Path is .."), "Path is ..");

    try {
        // No "de" file exists in this test either, yet the parser message is the one reported.
        localisation_table_instance().load(nullptr, "de", dir_.path());
        FAIL() << "no throw";
    } catch (const std::string& e) {
        EXPECT_EQ(e, "Parser is NULL\n");
    }
}

TEST_F(Localisation, FixedTextsReadNoValues) {
    write("de", "Done=Fertig zu 100%%\nPath is %s=Pfad ist %s\n");
    EXPECT_EQ(load("de"), "");
    // Shown as format shows a text without conversions.
    EXPECT_EQ(TVLOCAL::text("Done"), "Fertig zu 100%");
    EXPECT_EQ(TVLOCAL::text("Done"), TVLOCAL::format("Done"));
    // A conversion passed as a fixed text stays as written.
    EXPECT_EQ(TVLOCAL::text("Path is %s"), "Pfad ist %s");
    // A text without an entry gets the same treatment: %d stays and %% becomes a single percent
    // sign.
    EXPECT_EQ(TVLOCAL::text("Not in the file %d%%"), "Not in the file %d%");
    EXPECT_EQ(TVLOCAL::text(nullptr), "");
}

TEST_F(Localisation, LongResultsAreCut) {
    std::string value(1500, 'x');
    std::string out = TVLOCAL::format("%s", value.c_str());
    // Of 1500 characters the first 999 are returned; the next call shows that a cut leaves nothing
    // behind.
    EXPECT_EQ(out.size(), 999u);
    EXPECT_EQ(TVLOCAL::format("Path is %s", "short"), "Path is short");
}

TEST(ConversionSignature, Table) {
    // A signature lists each conversion's type with its length modifier, each ended by a comma.
    // Flags, width and precision drop out, so "%5.2f%%" gives "f,". A position such as 1$ and a *
    // stay, since they change which arguments are read.
    const struct {
        const char* format;
        const char* sig;
    } cases[] = {{"plain", ""},
                 {"%s", "s,"},
                 {"%%", ""},
                 {"%5.2f%%", "f,"},
                 {"%-10s %lu", "s,lu,"},
                 {"%zu", "zu,"},
                 {"%1$s %2$d", "1$s,2$d,"},
                 {"%*d", "*d,"}};
    for (const auto& c : cases) EXPECT_EQ(TVLOCAL::conversionSignature(c.format), c.sig) << c.format;
}

}  // namespace
