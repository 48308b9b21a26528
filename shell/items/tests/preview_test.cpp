// The preview pages: the template filler's cases, the values each page
// shows (recipients, note, size, the picture of each kind of box) and that
// server text reaches a page as text, never as markup. Dates are written
// under a fixed zone and the C locale.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "AppError.h"
#include "CrateoRecords.h"
#include "OsUtils.h"
#include "PreviewPages.h"
#include "ScopedEnv.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "extension_resources.h"

namespace {

using Tavela::Crateo::V2::CrateoPackage;
using Tavela::Crateo::V2::PackageRecipient;

// The cases fix how marks pair up from left to right: in "%%A%%%%B%%" the first two of the four
// middle signs close A and the other two open B. Two marks with nothing between them name the
// empty key, and a key without a value leaves nothing in the page.
TEST(RenderTemplateTest, FillsEachPlaceholderOnceWithItsValueAsGiven) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> values;
        const char* expected;
    };
    const Case cases[] = {
        {"a%%X%%b", {{"X", "1"}}, "a1b"},
        {"a%%X%%b", {}, "ab"},
        // A value is not filled a second time.
        {"a%%X%%b", {{"X", "%%Y%%"}, {"Y", "z"}}, "a%%Y%%b"},
        // Nor escaped: the caller decides what a value may hold.
        {"%%X%%", {{"X", "<i>"}}, "<i>"},
        {"%%%%", {{"", "empty key"}}, "empty key"},
        {"%%A%%%%B%%", {{"A", "1"}, {"B", "2"}}, "12"},
        {"no placeholder", {{"X", "1"}}, "no placeholder"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, Didez::renderTemplate(c.text, c.values));
    }
}

TEST(RenderTemplateTest, APlaceholderLeftOpenIsAnInvalidTemplate) {
    // Each text has an odd number of marks. In "a%%X%%b%%" the first two enclose X and the third
    // opens a placeholder that the text never closes, so even a template filled correctly up to
    // there is refused.
    for (const char* text : {"a%%X", "%%", "a%%X%%b%%"}) {
        SCOPED_TRACE(text);
        try {
            Didez::renderTemplate(text, {{"X", "1"}});
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining texts are still tried.
            ADD_FAILURE() << "no error";
        } catch (const Tavela::Foundation::AppError& e) {
            EXPECT_EQ(0, e.code());
            EXPECT_STREQ("Invalid template", e.what());
        }
    }
}

TEST(PreviewSizeTextTest, CountsBytesThenWholeUnits) {
    // Units step by 1024 and the remainder is dropped, not rounded: 1536 is one and a half units
    // and reads "1KB". 5368709120 is 5 times 1024 three times over. Only the count 1 takes the
    // singular.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"},    {500, "500 bytes"},     {1023, "1023 bytes"},
        {1536, "1KB"},  {1048576, "1MB"}, {5368709120ull, "5GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, Didez::formatByteSize(c.first));
    }
}

// Pages under a fixed zone and locale, so their dates are known texts.
class PreviewPageTest : public shelltest::TaskMemFixture {
protected:
    // zone_ is built before SetUp runs, so this call makes the C library work in UTC for the whole
    // test.
    void SetUp() override { tzset(); }
    void TearDown() override {
        tzset();
        TaskMemFixture::TearDown();
    }

    // An empty email is a valid input: the page then shows the name alone, without brackets.
    static std::shared_ptr<PackageRecipient> recipient(const std::string& name, const std::string& email) {
        auto r = std::make_shared<PackageRecipient>();
        r->name = name;
        r->email = email;
        return r;
    }
    static std::string imageOf(uint32_t picture) {
        // The picture is carried inside the page as a data address, so the expected text is the
        // whole encoded resource. It is read through the same loader at run time, and a changed
        // picture needs no change here.
        return "src='data:image/png;base64," + Didez::OS::loadPngResourceBase64(picture) + "'";
    }

    ScopedEnv zone_{"TZ", "UTC"};
    // The C locale gives the English day and month names that the expected dates spell out.
    ScopedEnv locale_{"LC_ALL", "C"};
};

TEST_F(PreviewPageTest, APackageExchangePageNamesSenderRecipientsAndHidesAnEmptyNote) {
    CrateoPackage package;
    package.authorName = "Carl";
    package.authorEmail = "carl@x.test";
    package.recipients = {recipient("Ann", "ann@x.test"), recipient("Bob", "")};
    const std::string page = Didez::crateoPackagePage(package, "Quarterly", "2024-03-05T10:00:00");

    // Position 0 is required, so nothing may come before the html element.
    EXPECT_EQ(0u, page.find("<html><head>  <meta http-equiv='Content-Type'"));
    // The literal must stay exactly like this: the preview web test looks for the same empty
    // element to put its own script in front of it.
    EXPECT_NE(std::string::npos, page.find("<script></script>"));
    // Ann has an email and gets it in brackets, Bob has none, and "; " stands only between the
    // two.
    EXPECT_NE(std::string::npos, page.find("<dd>Ann (ann@x.test); Bob</dd>"));
    EXPECT_NE(std::string::npos, page.find("<dt>Sender</dt><dd>Carl</dd>"));
    EXPECT_NE(std::string::npos, page.find("<dt>Sender email</dt><dd>carl@x.test</dd>"));
    // An empty note keeps its heading in the page but hides it by style; the value beside it is
    // empty and shows nothing anyway.
    EXPECT_NE(std::string::npos, page.find("<dt style='display: none'>Note</dt><dd></dd>"));
    EXPECT_NE(std::string::npos, page.find("<p id='name'>Quarterly</p>"));
    // The time of day is dropped and the day has no leading zero: 2024-03-05T10:00:00 becomes
    // March 5.
    EXPECT_NE(std::string::npos, page.find("<p id='modified'>Sent on Tuesday, March 5, 2024</p>"));
    EXPECT_NE(std::string::npos, page.find(imageOf(tvos::kPngPackage)));

    package.content = "Please sign";
    // The same package is rendered again with nothing but the note changed, so the switch from
    // none to block can only come from the note.
    const std::string noted = Didez::crateoPackagePage(package, "Quarterly", "2024-03-05T10:00:00");
    EXPECT_NE(std::string::npos, noted.find("<dt style='display: block'>Note</dt><dd>Please sign</dd>"));
}

TEST_F(PreviewPageTest, ServerTextShowsAsTextNeverAsMarkup) {
    CrateoPackage package;
    package.content = "<b>x</b>";
    package.authorName = "<script>alert(1)</script>";
    package.authorEmail = "a'b\"c&d";
    package.recipients = {recipient("<img src=x onerror=y>", "")};
    const std::string page = Didez::crateoPackagePage(package, "<i>name</i>", "2024-03-05T10:00:00");

    // Each sign is escaped exactly once. Were ampersands replaced after the angle brackets, "&lt;"
    // would turn into "&amp;lt;" and the reader would see the entity instead of the sign.
    EXPECT_NE(std::string::npos, page.find("<dd>&lt;b&gt;x&lt;/b&gt;</dd>"));
    EXPECT_NE(std::string::npos, page.find("<dd>&lt;script&gt;alert(1)&lt;/script&gt;</dd>"));
    // Both kinds of quote are escaped as well, which matters wherever a value stands inside an
    // attribute, since the page's attributes use single quotes.
    EXPECT_NE(std::string::npos, page.find("<dd>a&#39;b&quot;c&amp;d</dd>"));
    EXPECT_NE(std::string::npos, page.find("<dd>&lt;img src=x onerror=y&gt;</dd>"));
    EXPECT_NE(std::string::npos, page.find("<p id='name'>&lt;i&gt;name&lt;/i&gt;</p>"));
    // The page's only script element is its own, and it is empty.
    EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
    // The checks above find the escaped copy; this one makes sure that no raw copy stands beside
    // it.
    EXPECT_EQ(std::string::npos, page.find("<b>x"));

    Didez::FilesPackageValues files;
    files.note = "<b>x</b>";
    // This page takes its recipients as one finished text, so the value tries to close its own dd
    // element early. It must come out as plain characters.
    files.recipients = "</dd><script>";
    const std::string filesPage = Didez::filesPackagePage(files);
    EXPECT_NE(std::string::npos, filesPage.find("<dd>&lt;b&gt;x&lt;/b&gt;</dd>"));
    EXPECT_NE(std::string::npos, filesPage.find("<dd>&lt;/dd&gt;&lt;script&gt;</dd>"));
}

TEST_F(PreviewPageTest, AFilesPackagePageCountsAndSizes) {
    struct Case {
        uint64_t size;
        const char* sizeText;
    };
    for (const Case& c : {Case{1536, "1KB"}, Case{1, "1 byte"}}) {
        SCOPED_TRACE(c.sizeText);
        Didez::FilesPackageValues values;
        values.name = "Drawings";
        values.modified = "2024-03-05T10:00:00";
        values.senderName = "Ann";
        values.recipients = "Bob (bob@x.test)";
        // The two counts differ, so a page that swapped files and folders would fail.
        values.files = 12;
        values.folders = 3;
        values.size = c.size;
        const std::string page = Didez::filesPackagePage(values);
        // Matches across both entries, which fixes their order and the two spaces between them; a
        // change of the template's spacing breaks this line.
        EXPECT_NE(std::string::npos, page.find("<dt>File count</dt><dd>12</dd>  <dt>Folder count</dt><dd>3</dd>"));
        EXPECT_NE(std::string::npos, page.find(std::string("<dt>Size</dt><dd>") + c.sizeText + "</dd>"));
        EXPECT_NE(std::string::npos, page.find("<dd>Bob (bob@x.test)</dd>"));
        // The note was never set in these values, and the default hides the heading just as an
        // empty note does.
        EXPECT_NE(std::string::npos, page.find("<dt style='display: none'>Note</dt>"));
        EXPECT_NE(std::string::npos, page.find(imageOf(tvos::kPngPackage)));
    }
}

TEST_F(PreviewPageTest, EachBoxAndContainerShowsItsOwnPicture) {
    struct Case {
        const char* what;
        std::string page;
        uint32_t picture;
        // Whether the page carries the extra style rules of a box. The three boxes have them and
        // the two containers do not.
        bool boxStyle;
    };
    const std::string when = "2024-03-05T10:00:00";
    const Case cases[] = {
        {"sent box", Didez::filesBoxPage("sent", "Sent", when), tvos::kPngSentBox, true},
        {"archived box", Didez::filesBoxPage("archived", "Archive", when), tvos::kPngArchivedBox, true},
        {"inbox", Didez::filesBoxPage("inbox", "Inbox", when), tvos::kPngBox, true},
        {"packages container", Didez::filesContainerPage(true, "Packages", when), tvos::kPngPackage, false},
        {"files container", Didez::filesContainerPage(false, "Files", when), tvos::kPngDocument, false},
    };
    // One string split over source lines. It ends in the closing style tag, so the box rules must
    // come last in the sheet, and the width rule for the picture has to appear in it twice.
    const std::string boxStyleEnd =
        " #preview-img { width: 64px; } .preview-holder { float: left; margin: 0 20px 20px "
        "0; } .preview-header #name { padding-top: 8px; } #preview-img { width: 64px; "
        "}</style>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a missing resource could pass: the expected picture would have no data and
        // would match a page that has none either.
        ASSERT_FALSE(Didez::OS::loadPngResourceBase64(c.picture).empty());
        EXPECT_NE(std::string::npos, c.page.find(imageOf(c.picture)));
        // Compares two truth values, so the same line demands the rules for a box and their
        // absence for a container.
        EXPECT_EQ(c.boxStyle, c.page.find(boxStyleEnd) != std::string::npos);
        EXPECT_NE(std::string::npos, c.page.find("<p id='modified'>Last Update on Tuesday, March 5, 2024</p>"));
        // A mark left over would mean a placeholder that was not filled; no value used here
        // contains one.
        EXPECT_EQ(std::string::npos, c.page.find("%%"));
    }
}

TEST_F(PreviewPageTest, AnUnreadableDateCostsTheDateNotThePage) {
    // The first text has no date form at all, the second has the right form but a month 13. Both
    // end the same way.
    for (const char* when : {"yesterday", "2024-13-05T10:00:00"}) {
        SCOPED_TRACE(when);
        const std::string page = Didez::filesContainerPage(false, "Files", when);
        // The fixed words and the space after them stay, and only the date's own text is empty.
        EXPECT_NE(std::string::npos, page.find("<p id='modified'>Last Update on </p>"));
        EXPECT_NE(std::string::npos, page.find("<p id='name'>Files</p>"));
    }
}

}  // namespace
