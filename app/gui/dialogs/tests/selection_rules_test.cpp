// The choosers' rules as tables: the filters text, the patterns, the types
// and selection of a save request, the older choosers' filter text and
// file-name buffer, the browser class names and the centring.
#include <gtest/gtest.h>

#include <QDir>

#include "CoreAppFixture.h"
#include "SelectionRules.h"

using namespace Coregui;
using namespace Coregui::SelectionRules;

namespace {

QString nul(const char* text, int size) { return QString::fromLatin1(text, size); }

QStringList patterns(const QList<SelectFilter>& filters) {
    QStringList out;
    for (const SelectFilter& f : filters) out << f.name + QLatin1Char('=') + filterPattern(f);
    return out;
}

}  // namespace

class SelectionRulesTest : public AppFixture {};

TEST_F(SelectionRulesTest, FiltersText) {
    struct Case {
        const char* json;
        QStringList expected;  // name=pattern
        int warnings;
    } cases[] = {
        {R"([{"filter_name": " Documents ", "extensions": [" pdf ", "doc"]}])", {"Documents=*.pdf;*.doc"}, 0},
        {R"([{"filter_name": "All", "extensions": ["*"]}, {"filter_name": "None", "extensions": []}])",
         {"All=*.*", "None="},
         0},
        {R"([7, {"filter_name": "Text", "extensions": ["txt"]}])", {"=", "Text=*.txt"}, 0},
        {R"({"filter_name": "Text", "extensions": ["txt"]})", {}, 1},
        {"not json", {}, 1},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        record();
        EXPECT_EQ(c.expected, patterns(parseFilters(QString::fromUtf8(c.json))));
        EXPECT_EQ(c.warnings, count(QStringLiteral("the filters are no JSON list")));
        stopRecording();
        lines.clear();
    }
}

TEST_F(SelectionRulesTest, SaveTypesAndTheirSelection) {
    const QList<SelectFilter> textAndPdf{{"Text", {"txt"}}, {"PDF", {"pdf"}}};
    struct Case {
        const char* name;
        QList<SelectFilter> filters;
        QString suggested;
        QStringList expected;
        int index;
    } cases[] = {
        {"report.pdf, no filters", {}, "report.pdf", {"pdf files=*.pdf", "All files=*.*"}, 1},
        {"long suffix, no filters", {}, "data.backup", {"All files=*.*"}, 1},
        {"no name, no filters", {}, "", {"All files=*.*"}, 1},
        {"two-part suffix", {}, "a.tar.gz", {"All files=*.*"}, 1},
        {"report.pdf, filters", textAndPdf, "report.pdf", {"Text=*.txt", "PDF=*.pdf"}, 2},
        {"report.PDF, filters", textAndPdf, "report.PDF", {"Text=*.txt", "PDF=*.pdf"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int index = -1;
        EXPECT_EQ(c.expected, patterns(saveFileTypes(c.filters, c.suggested, &index)));
        EXPECT_EQ(c.index, index);
    }
}

TEST_F(SelectionRulesTest, OlderChoosersFilterTextAndFileNameBuffer) {
    EXPECT_EQ(nul("Text\0*.txt\0\0", 12), preVistaFilterText({{"Text", {"txt"}}}));
    EXPECT_EQ(nul("All\0*\0Two\0*.a;*.b\0\0", 19), preVistaFilterText({{"All", {"x", "*"}}, {"Two", {"a", "b"}}}));
    EXPECT_EQ(nul("\0", 1), preVistaFilterText({}));

    struct Case {
        QString buffer;
        bool multiple;
        QStringList expected;
    } cases[] = {
        {nul("dir\0a\0b\0c\0\0", 13), true, {"dir/a", "dir/b", "dir/c"}},
        {nul("/x/one.txt\0\0", 12), true, {"/x/one.txt"}},
        {nul("/x\0a\0b\0\0", 9), false, {"/x"}},
        // No closing double NUL: read up to the buffer's length.
        {nul("/x\0a\0b", 6), true, {"/x/a", "/x/b"}},
        {nul("\0", 1), true, {}},
        {QStringLiteral("rel.txt"), false, {QDir::current().absoluteFilePath("rel.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer.toStdString());
        EXPECT_EQ(c.expected, parseFileNameBuffer(c.buffer, c.multiple));
    }
}

TEST_F(SelectionRulesTest, BrowserClassNamesAndCentring) {
    struct Name {
        const char* name;
        bool browser;
    } names[] = {
        {"IEFrame", true},
        {"Chrome_WidgetWin_1", true},
        {"MozillaWindowClass", true},
        {"chrome_widgetwin", false},
        {"ie", false},
        {"Coregui::ActivityWindow", false},
        {"", false},
    };
    for (const Name& n : names) EXPECT_EQ(n.browser, isBrowserClassName(n.name)) << n.name;

    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect window;
        QRect parent;
        QRect expected;
    } cases[] = {
        {"on the screen", {0, 0, 400, 300}, {}, {440, 362, 400, 300}},
        {"over the parent", {0, 0, 200, 100}, {100, 100, 400, 300}, {200, 200, 200, 100}},
        {"kept at the origin", {0, 0, 400, 300}, {-300, -300, 100, 100}, {0, 0, 400, 300}},
        {"back against the edges", {0, 0, 400, 300}, {1200, 1000, 200, 200}, {880, 724, 400, 300}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, centredRect(c.window, c.parent, screen)) << c.name;
}
