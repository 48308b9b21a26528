// JSON over Qt variants: the reader's leniency and number typing, and the
// writer's exact layout.
#include <gtest/gtest.h>

#include <string>

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include "QVariantJson.h"

namespace {

QVariant Parse(const char* text, bool& ok) { return qvariant_json_parse(QString::fromUtf8(text), ok); }

std::string Write(const QVariant& v, bool& ok) {
    QByteArray out = qvariant_json_serialize(v, ok);
    return ok ? out.toStdString() : "<null:" + std::to_string(out.isNull()) + ">";
}

}  // namespace

TEST(QVariantJsonParse, ValuesAndNumberTyping) {
    bool ok = false;
    QVariant v = Parse(" { \"a\" : [ 1 , 2.5 , \"x\" , true , null ] } ", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(QVariant::Map, v.type());
    QVariantList a = v.toMap().value("a").toList();
    ASSERT_EQ(5, a.size());
    EXPECT_EQ(QVariant::ULongLong, a[0].type());
    EXPECT_EQ(1u, a[0].toULongLong());
    EXPECT_EQ(QVariant::Double, a[1].type());
    EXPECT_EQ(2.5, a[1].toDouble());
    EXPECT_EQ(QVariant::String, a[2].type());
    EXPECT_EQ(QVariant::Bool, a[3].type());
    EXPECT_TRUE(a[3].toBool());
    EXPECT_FALSE(a[4].isValid());

    struct Case {
        const char* text;
        QVariant::Type type;
        const char* asText;
    } numbers[] = {
        {"-5", QVariant::String, "-5"},
        {"1e3", QVariant::String, "1e3"},
        {"1.5e3", QVariant::Double, "1500"},
        {"18446744073709551615", QVariant::ULongLong, "18446744073709551615"},
        {"18446744073709551616", QVariant::String, "18446744073709551616"},
        {"-0.5", QVariant::Double, "-0.5"},
        {"1.2.3", QVariant::String, "1.2.3"},
        {"0", QVariant::ULongLong, "0"},
    };
    for (const auto& c : numbers) {
        QVariant n = Parse(c.text, ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(c.type, n.type()) << c.text;
        EXPECT_EQ(c.asText, n.toString().toStdString()) << c.text;
    }
}

TEST(QVariantJsonParse, LenientSeparatorsAndFailures) {
    struct Case {
        const char* text;
        bool ok;
        const char* rewritten;  // the result written back
    } cases[] = {
        {"[1 2]", true, "[ 1, 2 ]"},
        {"[,1,,2,]", true, "[ 1, 2 ]"},
        {"{\"a\":1 \"b\":2,,}", true, "{ \"a\" : 1, \"b\" : 2 }"},
        {"{\"k\":1,\"k\":2}", true, "{ \"k\" : 2 }"},  // the last of a repeated name
        {"[1,2] trailing", true, "[ 1, 2 ]"},          // text after the value is ignored
        {"[1,2", false, "[  ]"},                       // unclosed: empty list
        {"[1,[2,3]", false, "[  ]"},
        {"{\"a\" 1}", false, "{  }"},  // no colon: empty map
        {"{\"a\":[1,}", false, "{  }"},
        {"{a:1}", false, "{  }"},
        {"\"abc", false, "null"},
        {"", false, "null"},
        {"nul", false, "null"},
        {"\"\\u41\"", false, "null"},  // too short an escape
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        QVariant v = Parse(c.text, ok);
        EXPECT_EQ(c.ok, ok) << c.text;
        bool written = false;
        EXPECT_EQ(c.rewritten, Write(v, written)) << c.text;
    }

    bool ok = false;
    EXPECT_FALSE(qvariant_json_parse(QString(), ok).isValid());
    EXPECT_TRUE(ok);
}

// Nesting beyond the reader's limit fails like any other bad text instead of
// exhausting the stack.
TEST(QVariantJsonParse, NestingLimit) {
    auto nested = [](int depth, bool closed) {
        std::string text(depth, '[');
        if (closed) text.append(depth, ']');
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        int depth;  // levels of lists in the result, when ok
        const char* rewritten;
    } cases[] = {
        {"at the limit", nested(1024, true), true, 1024, nullptr},
        {"one beyond", nested(1025, true), false, 0, "[  ]"},
        {"objects count too", "{\"k\":" + nested(1024, true) + "}", false, 0, "{  }"},
        {"unclosed and huge", nested(200000, false), false, 0, "[  ]"},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        QVariant v = qvariant_json_parse(QString::fromStdString(c.text), ok);
        EXPECT_EQ(c.ok, ok) << c.name;
        if (c.ok) {
            int depth = 0;
            for (QVariant at = v; at.type() == QVariant::List; at = at.toList().value(0)) ++depth;
            EXPECT_EQ(c.depth, depth) << c.name;
        } else {
            bool written = false;
            EXPECT_EQ(c.rewritten, Write(v, written)) << c.name;
        }
    }
}

TEST(QVariantJsonParse, StringEscapes) {
    struct Case {
        const char* text;
        QString expected;
    } cases[] = {
        {"\"\\u0041\"", "A"},
        {"\"a\\qb\"", "ab"},  // an unknown escape is dropped
        {"\"\\\"\\\\\\/\"", "\"\\/"},
        {"\"\\b\\f\\n\\r\\t\"", QString("\b\f\n\r\t")},
        {"\"\\u00e9\\uzzzz!\"", QString::fromUtf8("\xc3\xa9") + QChar(0) + "!"},  // invalid hex counts as 0
        {"\"caf\xc3\xa9\"", QString::fromUtf8("caf\xc3\xa9")},
    };
    for (const auto& c : cases) {
        bool ok = false;
        QVariant v = Parse(c.text, ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(c.expected, v.toString()) << c.text;
    }
}

// Texts are read and written in runs between escapes: escapes at either end,
// next to each other and between non-ASCII runs, and numbers at the edge of
// the unsigned 64-bit range.
TEST(QVariantJsonParse, RunsEscapesAndLongNumbers) {
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");
    struct Case {
        const char* text;
        QVariant expected;
    } cases[] = {
        {"\"\\nab\\t\\tcd\\\\\"", QString("\nab\t\tcd\\")},
        {"\"\xc3\xa9t\xc3\xa9\\u00e9t\xc3\xa9\"", QString::fromUtf8("\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9")},
        {"\"\\ud83d\\ude00|\xf0\x9f\x98\x80\"", smile + "|" + smile},
        {"\"\\u00E9\\u00e9\"", QString::fromUtf8("\xc3\xa9\xc3\xa9")},
        {"[\"a\\\"b\", \"\"]", QVariantList{QString("a\"b"), QString("")}},
        {"9999999999999999999", QVariant(qulonglong(9999999999999999999ull))},
        {"12345678901234567890", QVariant(qulonglong(12345678901234567890ull))},
        {"007", QVariant(qulonglong(7))},
        {"-007", QVariant(QString("-007"))},
    };
    for (const auto& c : cases) {
        bool ok = false;
        QVariant v = Parse(c.text, ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(c.expected.type(), v.type()) << c.text;
        EXPECT_EQ(c.expected, v) << c.text;
    }
}

TEST(QVariantJsonSerialize, UnicodeAndIntegerEdges) {
    const QChar high(0xd83d), low(0xde00);
    struct Case {
        const char* name;
        QVariant value;
        const char* text;
    } cases[] = {
        {"pair", QString("a") + high + low + "b",
         "\"a\xf0\x9f\x98\x80"
         "b\""},
        {"lone high", QString("a") + high + "b", "\"a?b\""},
        {"lone high at the end", QString("a") + high, "\"a?\""},
        {"lone low", QString(low) + "b", "\"?b\""},
        {"reversed pair", QString(low) + high, "\"??\""},
        {"high before the cut", QString(high) + QChar(0) + low, "\"?\""},
        {"two and three bytes", QString::fromUtf8("\xc3\xa9\xe2\x82\xac"), "\"\xc3\xa9\xe2\x82\xac\""},
        {"escapes side by side", QString("\"\\\b\f\n\r\t"), "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"smallest long long", qlonglong(-9223372036854775807LL - 1), "-9223372036854775808"},
        {"zero", qulonglong(0), "0"},
        {"keys escaped", QVariantMap{{"a\"\n", 1}}, "{ \"a\\\"\\n\" : 1 }"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.text, Write(c.value, ok)) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(QVariantJsonSerialize, ExactLayout) {
    QVariantMap map;
    map["b"] = 1.0;
    map["a"] = QString("x\ny");
    QVariantMap nested;
    nested["list"] = QVariantList{QVariant(), true, QVariant(qulonglong(18446744073709551615ull))};
    nested["empty"] = QVariantMap();
    struct Case {
        const char* name;
        QVariant value;
        const char* text;
    } cases[] = {
        {"sorted keys", map, "{ \"a\" : \"x\\ny\", \"b\" : 1.0 }"},
        {"nested", nested, "{ \"empty\" : {  }, \"list\" : [ null, true, 18446744073709551615 ] }"},
        {"empty list", QVariantList(), "[  ]"},
        {"string list", QStringList{"a\"b", "c"}, "[ \"a\\\"b\", \"c\" ]"},
        {"pi", 3.14159265, "3.14159"},
        {"two", 2.0, "2.0"},
        {"tenth", 0.1, "0.1"},
        {"large", 1234567.0, "1.23457e+06"},
        {"negative", -42.0, "-42.0"},
        {"int", 42, "42"},
        {"negative int", -7, "-7"},
        {"long long", qlonglong(-9000000000LL), "-9000000000"},
        {"float loses fraction", 2.25f, "2"},
        {"false", false, "false"},
        {"bytes", QByteArray("q\t"), "\"q\\t\""},
        {"control and slash", QString("a/\x01\\") + QChar(0x00e9), "\"a/\x01\\\\\xc3\xa9\""},
        {"cut at zero", QString("ab") + QChar(0) + "cd", "\"ab\""},
        {"url as text", QUrl("http://h/p"), "\"http://h/p\""},
        {"date as text", QDate(2024, 2, 29), "\"2024-02-29\""},
        {"invalid", QVariant(), "null"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.text, Write(c.value, ok)) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(QVariantJsonSerialize, UnwritableVariantsFail) {
    QVariantHash hash;
    hash["a"] = 1;
    QVariantMap inMap;
    inMap["h"] = hash;
    QVariantList inList{1, QVariant(hash), 2};
    for (const QVariant& v : {QVariant(hash), QVariant(inMap), QVariant(inList)}) {
        bool ok = true;
        QByteArray out = qvariant_json_serialize(v, ok);
        EXPECT_FALSE(ok) << v.typeName();
        EXPECT_TRUE(out.isNull()) << v.typeName();
    }
    EXPECT_TRUE(qvariant_json_serialize(QVariant(hash)).isNull());
}

TEST(QVariantJson, RoundTrip) {
    const char* text = "{ \"k\" : [ 1, 2.5, \"s\", false, null, { \"z\" : [  ] } ] }";
    bool ok = false;
    QVariant v = qvariant_json_parse(QString::fromUtf8(text), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(QByteArray(text), qvariant_json_serialize(v));
}

// The member-by-member writer gives the text the variant writer gives the
// same tree: empty and nested containers, every scalar kind, and a value
// written before by the variant writer.
TEST(QVariantJsonWriter, SameTextAsTheTree) {
    const QVariantMap inner{{"a", 1.5}, {"b", QVariantList{}}};
    const QVariantMap tree{{"empty", QVariantMap{}},
                           {"flag", false},
                           {"list", QVariantList{QVariant(qlonglong(-7)), QVariant(qulonglong(18446744073709551615ULL)),
                                                 QVariant(2.0), QVariant(QStringLiteral("t\"\u00e9"))}},
                           {"nested", inner},
                           {"raw", inner}};
    QByteArray out;
    QVariantJsonWriter w(out);
    w.beginObject();
    w.key("empty");
    w.beginObject();
    w.endObject();
    w.key("flag");
    w.boolean(false);
    w.key("list");
    w.beginArray();
    w.integer(-7);
    w.unsignedInteger(18446744073709551615ULL);
    w.number(2.0);
    w.text(QStringLiteral("t\"\u00e9"));
    w.endArray();
    w.key("nested");
    EXPECT_TRUE(w.value(inner));
    w.key("raw");
    w.written(qvariant_json_serialize(inner));
    w.endObject();
    EXPECT_EQ(qvariant_json_serialize(tree).toStdString(), out.toStdString());

    // A value the variant writer refuses is refused whole: nothing of it,
    // not even its separator, is written.
    QByteArray partial;
    QVariantJsonWriter refusing(partial);
    refusing.beginArray();
    refusing.integer(1);
    const QByteArray before = partial;
    EXPECT_FALSE(refusing.value(QVariantList{1, QVariant(QVariantHash{{"k", 1}})}));
    EXPECT_EQ(before.toStdString(), partial.toStdString());
}
