// Property objects: ids and versions, change signals, the NUL rule, merges,
// JSON, validation and the live-object wrapper.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include "QtApp.h"
#include "model/Exceptions.h"
#include "model/Properties.h"

namespace {

using Core::Properties;

// Makes sure the Qt application object exists before a test creates property objects.
class PropertiesTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

TEST_F(PropertiesTest, NewIdsAndVersions) {
    Properties fresh;
    // A generated id is 36 characters of lower-case hex digits and dashes, the usual UUID text
    // without the surrounding braces.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f-]{36}$").match(fresh.id()).hasMatch()) << fresh.id().toStdString();
    EXPECT_EQ(fresh.version(), 1);
    EXPECT_NE(Properties().id(), fresh.id());

    Properties kept(QVariantMap{{"id", "abc-123"}, {"version", 5}, {"x", 1}});
    EXPECT_EQ(kept.id(), "abc-123");
    EXPECT_EQ(kept.version(), 5);  // a stored record keeps its version until merged
    // A record built from a map gains no extra keys, and the keys come back in sorted order.
    EXPECT_EQ(kept.keys(), QStringList({"id", "version", "x"}));
}

TEST_F(PropertiesTest, ChangeSignals) {
    Properties p;
    // The signal carries the key and the new value, in that order. Of the four calls below, two
    // change something, so two signals are expected.
    QSignalSpy spy(&p, &Properties::propertyChanged);
    p.setValue("name", "a");
    p.setValue("name", "a");         // equal: nothing
    p.setValue("name", QVariant());  // invalid: nothing
    p.setValue("name", "b");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), "name");
    EXPECT_EQ(spy.at(1).at(1).toString(), "b");

    spy.clear();
    p.setValues(QVariantMap{{"name", "b"}, {"other", 3}});
    ASSERT_EQ(spy.count(), 1);  // one changed key, one unchanged
    EXPECT_EQ(spy.at(0).at(0).toString(), "other");

    spy.clear();
    EXPECT_EQ(p.remove("other"), 1);
    EXPECT_EQ(p.remove("other"), 0);
    // Empties the record completely, the generated id included. Code that listens for changes
    // hears nothing of this or of remove().
    p.clear();
    EXPECT_EQ(spy.count(), 0);  // neither emits
    EXPECT_TRUE(p.values().isEmpty());
}

TEST_F(PropertiesTest, NulRuleOfSetValueVersusSetValues) {
    Properties p;
    // The NUL is added as a QChar because a string literal would end at it.
    const QString withNul = QString("before") + QChar(0) + "after";
    p.setValue("name", withNul);
    EXPECT_EQ(p.value("name").toString(), "before");
    p.setValues(QVariantMap{{"name", withNul}});
    EXPECT_EQ(p.value("name").toString(), withNul);
    // Setting the cut text again over the cut text emits nothing.
    p.setValue("name", "x");
    QSignalSpy spy(&p, &Properties::propertyChanged);
    // The text is cut to "x" before it is compared with the stored value. Comparing first would
    // see a difference and signal a change that did not happen.
    p.setValue("name", QString("x") + QChar(0) + "y");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(PropertiesTest, MergesStampTheCurrentVersion) {
    Properties p(QVariantMap{{"version", 3}});
    QSignalSpy spy(&p, &Properties::propertyChanged);
    // The stamp comes after the merge, so a version brought in by the data never survives: 3
    // becomes 7 and ends as 1.
    p.setValues(QVariantMap{{"version", 7}});
    ASSERT_EQ(spy.count(), 1);  // "version" 7 is stored like any key first...
    EXPECT_EQ(spy.at(0).at(1).toInt(), 7);
    EXPECT_EQ(p.version(), 1);  // ...then stamped without a signal
}

TEST_F(PropertiesTest, LoadAndToJson) {
    Properties p(QVariantMap{{"version", 4}});
    // Loading is a merge: keys missing from the JSON stay, and the version drops from 4 to the
    // current 1.
    p.load(R"({"name":"n","nested":{"a":[1,2]}})");
    EXPECT_EQ(p.value("name").toString(), "n");
    EXPECT_EQ(p.value("nested").toMap().value("a").toList().size(), 2);
    EXPECT_EQ(p.version(), 1);

    Properties arr(QVariantMap{{"version", 4}});
    const QVariantMap before = arr.values();
    arr.load("[1,2,3]");
    EXPECT_EQ(arr.keys(), before.keys());
    EXPECT_EQ(arr.version(), 1);  // merged nothing, stamped the version
    // An empty string counts as no content and is accepted, unlike the malformed text below, which
    // throws.
    arr.load(QString());          // no content
    EXPECT_EQ(arr.keys(), before.keys());

    try {
        arr.load("{not json");
        FAIL() << "no throw";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), "Json parse error.");
    }
    // The failed load left the keys as they were, since parsing comes before merging.
    EXPECT_EQ(arr.keys(), before.keys());

    Properties round;
    round.setValue("text", "a \"quoted\" text");
    round.setValue("n", 42);
    Properties back;
    // The loaded JSON contains an id, which replaces the one that back generated for itself.
    back.load(round.toJson());
    EXPECT_EQ(back.id(), round.id());
    EXPECT_EQ(back.value("text").toString(), "a \"quoted\" text");
    EXPECT_EQ(back.value("n").toInt(), 42);
}

TEST_F(PropertiesTest, ValidationAndShortIds) {
    Properties p;
    // An empty string means valid; otherwise the result is the error text.
    EXPECT_EQ(p.validate(), "");
    p.setId("");
    EXPECT_EQ(p.validate(), "id is empty");
    EXPECT_EQ(Core::shortId("0123456789abcdef0123456789abcdef0123"), "01234");
    // Ids shorter than five characters are returned whole.
    EXPECT_EQ(Core::shortId("ab"), "ab");
}

TEST_F(PropertiesTest, PropertiesModelWrapper) {
    // Without an object the wrapper still answers: validation names the problem, getters give
    // empty values and setters do nothing.
    Qk::Core::PropertiesModel<Properties> none(nullptr);
    EXPECT_EQ(none.validate(), "Null properties");
    EXPECT_EQ(none.id(), "");
    EXPECT_TRUE(none.values().isEmpty());
    none.setValues(QVariantMap{{"a", 1}});  // nothing to forward to

    auto shared = std::make_shared<Properties>();
    // The wrapper shares the object and keeps no copy, so a value set through it is visible
    // through the original pointer.
    Qk::Core::PropertiesModel<Properties> model(shared);
    EXPECT_EQ(model.validate(), "");
    model.setValues(QVariantMap{{"a", 1}});
    EXPECT_EQ(shared->value("a").toInt(), 1);
    model.setId("");
    EXPECT_EQ(model.validate(), "id is empty");
    model.setId("new-id");
    EXPECT_EQ(model.id(), "new-id");
}

}  // namespace
