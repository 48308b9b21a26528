// The preference panes' decisions without widgets, as tables: the Network
// pane's problems and their order, the window's revert question, and the
// limits of the typed numbers.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "PreferenceTexts.h"

using namespace Coregui;

namespace {

// Tables of inputs and expected results are run through the plain functions behind the panes, with
// no window or settings involved. networkErrors() turns the Network pane's input into a list of
// messages, preferencesQuestion() wraps such messages into the question, and three clamp functions
// turn typed text into numbers. The messages are constants shared by the first two tests, but the
// question test also spells them out in full, so a new wording has to be changed in both places.
const char kHttpEmpty[] = "Network: HTTP Port is empty. Valid range is 0 to 65535.";
const char kHttpInvalid[] = "Network: HTTP Port is invalid. Valid range is 0 to 65535.";
const char kDrexAddressEmpty[] = "Network: DREX Address is empty.";
const char kDrexIncomplete[] =
    "Network: The DREX address is incomplete. Please specify either 'http://' or 'https://'.";
const char kDrexPortEmpty[] = "Network: DREX Port is empty. Valid range is 0 to 65535.";
const char kDrexPortInvalid[] = "Network: DREX Port is invalid. Valid range is 0 to 65535.";

struct NetworkCase {
    const char* name;
    // The rows fill this by position: manual provider, HTTP on, HTTP port, DREX on, DREX address,
    // DREX port. Reordering its members would shift the values, and swapped flags would still
    // compile.
    NetworkInput input;
    QStringList expected;
};

}  // namespace

TEST(PreferenceTexts, NetworkProblemsInTheirOrder) {
    // The DREX port is checked even with DREX off, where an empty one counts as invalid rather
    // than empty. Rows about something else therefore carry "0", which is in range.
    const NetworkCase cases[] = {
        {"all fine", {true, true, "8080", true, "https://drex.example", "9092"}, {}},
        {"port above range", {true, true, "70000", false, "", "0"}, {kHttpInvalid}},
        {"port empty", {true, true, "", false, "", "0"}, {kHttpEmpty}},
        {"system ignores the HTTP port", {false, true, "", false, "", "0"}, {}},
        {"HTTP off ignores its port", {true, false, "99999", false, "", "0"}, {}},
        {"DREX without scheme", {false, false, "", true, "drex.example", "9092"}, {kDrexIncomplete}},
        {"DREX scheme in capitals", {false, false, "", true, "HTTPS://drex.example", "9092"}, {}},
        {"DREX address empty", {false, false, "", true, "", "9092"}, {kDrexAddressEmpty}},
        {"DREX off with an empty port", {false, false, "", false, "", ""}, {kDrexPortInvalid}},
        {"DREX off with 0", {false, false, "", false, "", "0"}, {}},
        {"DREX port above range", {false, false, "", true, "http://d", "65536"}, {kDrexPortInvalid}},
        {"three at once",
         {true, true, "70000", true, "drex.example", ""},
         {kHttpInvalid, kDrexIncomplete, kDrexPortEmpty}},
    };
    for (const NetworkCase& c : cases) EXPECT_EQ(c.expected, networkErrors(c.input)) << c.name;
}

TEST(PreferenceTexts, TheRevertQuestionIndentsEveryLine) {
    // The joined messages end in a line break, which must not turn into an indented blank line
    // before the closing question.
    EXPECT_EQ(QStringLiteral("Preferences contains errors:\n\n   Network: HTTP Port is invalid. Valid range is 0 to "
                             "65535.\n   Network: The DREX address is incomplete. Please specify either 'http://' or "
                             "'https://'.\n   Network: DREX Port is empty. Valid range is 0 to 65535.\n\nDo you want "
                             "to revert changes?"),
              preferencesQuestion(QStringList{kHttpInvalid, kDrexIncomplete, kDrexPortEmpty}.join('\n') + '\n'));
    // Blanks around the reason are trimmed before indenting, so "a" gets three spaces, not five.
    EXPECT_EQ(QStringLiteral("Preferences contains errors:\n\n   a\n   b\n\nDo you want to revert changes?"),
              preferencesQuestion(QStringLiteral("  a\nb\n")));
    // A blank reason asks nothing.
    EXPECT_TRUE(preferencesQuestion(QStringLiteral(" \n ")).isEmpty());
}

TEST(PreferenceTexts, NumberLimits) {
    // -1 means no usable number. The list limit falls back to 1 instead, and 0 gives -1 for the
    // concurrent transfers but 1 for a rate. "-5" is a number and is raised to a rate of 1, while
    // "abc" is none and gives -1.
    struct Case {
        const char* text;
        int listLimit, maxConcurrent, rate;
    } const cases[] = {
        {"", 1, -1, -1},
        {"0", 1, -1, 1},
        {"1", 1, 1, 1},
        {"012", 12, 12, 12},
        {"1000", 1000, 1000, 1000},
        {"9999", 9999, 9999, 9999},
        {"12345", 12345, 9999, 12345},
        {"99999", 99999, 9999, 99999},
        {"123456", 99999, 9999, 99999},
        {"150000", 99999, 9999, 99999},
        {"abc", 1, -1, -1},
        {"-5", 1, -1, 1},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(c.listLimit, clampListLimit(text)) << c.text;
        EXPECT_EQ(c.maxConcurrent, clampMaxConcurrent(text)) << c.text;
        EXPECT_EQ(c.rate, rateFieldValue(text)) << c.text;
    }
}
