// The contact list reader: fields of an entry, "primary" in its spellings,
// the address chosen by email(), and the two refusals with their codes and
// messages.
#include <gtest/gtest.h>

#include "model/Exceptions.h"
#include "transfers/CrateoContact.h"

using Core::CrateoContact;

namespace {

QString entry(const QString& inner) { return QStringLiteral("<entry>") + inner + QStringLiteral("</entry>"); }
QString response(const QString& entries) {
    return QStringLiteral("<?xml version=\"1.0\"?><response><startIndex>0</startIndex>") + entries +
           QStringLiteral("</response>");
}
QString address(const char* value, const char* primary = nullptr) {
    QString text = QStringLiteral("<emails><value>%1</value>").arg(QLatin1String(value));
    if (primary) text += QStringLiteral("<primary>%1</primary>").arg(QLatin1String(primary));
    return text + QStringLiteral("</emails>");
}

}  // namespace

TEST(CrateoContact, ReadsEveryFieldOfAnEntryInDocumentOrder) {
    const auto contacts = CrateoContact::listFromXml(response(
        entry(QStringLiteral("<id>u1</id><displayName>Ann &amp; Co</displayName>"
                             "<preferredUsername>ann</preferredUsername>") +
              address("a1@x.example") + address("a2@x.example", "true") + QStringLiteral("<tags>team<b>x</b></tags>")) +
        QStringLiteral("<other/>") + entry(QStringLiteral("<id>g7</id>"))));
    ASSERT_EQ(2, contacts.size());
    const CrateoContact& ann = contacts.at(0);
    EXPECT_EQ("u1", ann.id);
    EXPECT_EQ("Ann & Co", ann.displayName);
    EXPECT_EQ("ann", ann.preferredUsername);
    EXPECT_EQ(QStringList({"a1@x.example", "a2@x.example"}), ann.emails);
    EXPECT_EQ("a2@x.example", ann.primaryEmail);
    EXPECT_EQ("a2@x.example", ann.email());
    // A child of "tags" that is not text gives an empty text.
    EXPECT_EQ(QStringList({"team", ""}), ann.tags);
    // Missing elements give empty fields.
    EXPECT_EQ("g7", contacts.at(1).id);
    EXPECT_TRUE(contacts.at(1).displayName.isEmpty());
    EXPECT_TRUE(contacts.at(1).email().isEmpty());
    EXPECT_TRUE(CrateoContact::listFromXml(response(QString())).isEmpty());
}

TEST(CrateoContact, PrimaryInItsSpellingsAndTheFirstAddressAsDefault) {
    struct Case {
        QString emails;
        const char* expected;
    } cases[] = {
        {address("a@x.example") + address("b@x.example"), "a@x.example"},
        {address("a@x.example") + address("b@x.example", "TRUE"), "b@x.example"},
        {address("a@x.example") + address("b@x.example", "True"), "b@x.example"},
        {address("a@x.example") + address("b@x.example", "yes"), "a@x.example"},
        {address("a@x.example") + address("b@x.example", "false"), "a@x.example"},
        // The last address marked primary wins.
        {address("a@x.example", "true") + address("b@x.example", "true"), "b@x.example"},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        const auto contacts = CrateoContact::listFromXml(response(entry(c.emails)));
        ASSERT_EQ(1, contacts.size());
        EXPECT_EQ(QString::fromLatin1(c.expected), contacts.at(0).email()) << c.emails.toStdString();
    }
}

TEST(CrateoContact, RefusesAWrongRootAndTextThatIsNotXml) {
    struct Case {
        QString text;
        QString message;
    } cases[] = {
        {QStringLiteral("<feed><entry><id>1</id></entry></feed>"), QStringLiteral("Couldn't find response element")},
        {QStringLiteral("not xml <response>"), QStringLiteral("Failed to parse XML.")},
        {QString(), QStringLiteral("Failed to parse XML.")},
    };
    for (const Case& c : cases) {
        try {
            CrateoContact::listFromXml(c.text);
            ADD_FAILURE() << "no exception for " << c.text.toStdString();
        } catch (const Core::ApplicationException& e) {
            EXPECT_EQ(3, e.code());
            EXPECT_EQ(c.message, e.message());
        }
    }
}
