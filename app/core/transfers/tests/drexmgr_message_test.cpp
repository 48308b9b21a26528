// The management channel's message: what the writer puts on the wire, the
// accessors, and the masking of secret values in the channel's debug lines.
#include <gtest/gtest.h>

#include <QBuffer>

#include "DrexmgrMessage.h"
#include "DrexmgrTestSupport.h"

using Tav::Drex::Mgr::DrexmgrMessage;
using Tav::Drex::Mgr::maskChannelText;

namespace {

QStringList linesOf(const QByteArray& bytes) { return QString::fromUtf8(bytes).split(QLatin1Char('\n')); }

TEST(DrexmgrMessageTest, WritesHeaderOneLinePerKeyAndTheEmptyLine) {
    DrexmgrMessage m;
    m.setType(QStringLiteral("QUERYRSP"));
    m.setValue(QStringLiteral("Query"), QStringLiteral("PASSWORD"));
    m.setValue(QStringLiteral("Description"), QStringLiteral("a: b  c"));
    m.setValue(QStringLiteral("File"), QStringLiteral("/d\u00fcr/f"));
    const QByteArray bytes = m.toBytes();

    EXPECT_TRUE(bytes.startsWith("DREXMGR 2\n"));
    EXPECT_TRUE(bytes.endsWith("\n\n"));
    EXPECT_FALSE(bytes.contains('\r'));
    QStringList lines = linesOf(bytes);
    // "DREXMGR 2", four key lines, the empty line and what follows its "\n".
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("DREXMGR 2"));
    EXPECT_EQ(lines.takeLast(), QString());
    EXPECT_EQ(lines.takeLast(), QString());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Description: a: b  c"), QStringLiteral("File: /d\u00fcr/f"),
                                  QStringLiteral("Query: PASSWORD"), QStringLiteral("Type: QUERYRSP")}));
    // Values go out as UTF-8.
    EXPECT_TRUE(bytes.contains("File: /d\xc3\xbcr/f\n"));
}

TEST(DrexmgrMessageTest, KeyLinesFollowTheMapOrderWithTypeAnywhere) {
    DrexmgrMessage m;
    for (int i = 0; i < 12; ++i) m.setValue(QStringLiteral("Key%1").arg(i), QString::number(i));
    m.setType(QStringLiteral("RATE"));
    QStringList expected{QStringLiteral("DREXMGR 2")};
    for (auto it = m.fields().constBegin(); it != m.fields().constEnd(); ++it)
        expected << it.key() + QStringLiteral(": ") + it.value();
    expected << QString() << QString();
    EXPECT_EQ(linesOf(m.toBytes()), expected);
}

TEST(DrexmgrMessageTest, AccessorsVersionAndReplacement) {
    DrexmgrMessage m;
    EXPECT_EQ(m.version(), 2);
    EXPECT_EQ(m.toBytes(), QByteArray("DREXMGR 2\n\n"));
    EXPECT_EQ(m.value(QStringLiteral("Rate")), QString());
    EXPECT_EQ(m.type(), QString());

    m.setVersion(65535);
    m.setValue(QStringLiteral("Rate"), QStringLiteral("100"));
    m.setValue(QStringLiteral("Rate"), QStringLiteral("200"));
    m.setType(QStringLiteral("STATS"));
    m.setValue(QStringLiteral("Type"), QStringLiteral("RATE"));
    EXPECT_EQ(m.value(QStringLiteral("Rate")), QStringLiteral("200"));
    EXPECT_EQ(m.type(), QStringLiteral("RATE"));
    EXPECT_EQ(m.fields().size(), 2);
    EXPECT_TRUE(m.toBytes().startsWith("DREXMGR 65535\n"));
    EXPECT_EQ(m.toBytes().count("Rate: 200\n"), 1);
}

TEST(DrexmgrMessageTest, WriteSendsTheBytesAndLogsThemWithoutSecrets) {
    drexmgrtest::LogLines log;
    DrexmgrMessage m;
    m.setType(QStringLiteral("QUERYRSP"));
    m.setValue(QStringLiteral("Password"), QStringLiteral("pw-s3cret"));
    m.setValue(QStringLiteral("Token"), QStringLiteral("Bearer tok-s3cret"));
    m.setValue(QStringLiteral("Cookie"), QStringLiteral("ck-s3cret"));
    m.setValue(QStringLiteral("Query"), QStringLiteral("PASSWORD"));
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    m.write(&device);
    EXPECT_EQ(device.data(), m.toBytes());
    EXPECT_TRUE(device.data().contains("Password: pw-s3cret\n"));

    ASSERT_EQ(log.count(QStringLiteral("Sending data on DREXMGR channel:\nDREXMGR 2\n")), 1) << log.all().toStdString();
    EXPECT_FALSE(log.all().contains(QStringLiteral("s3cret")));
    for (const char* line : {"Password: ***", "Token: ***", "Cookie: ***", "Query: PASSWORD", "Type: QUERYRSP"})
        EXPECT_TRUE(log.all().contains(QLatin1String(line))) << line;
}

TEST(DrexmgrMessageTest, MaskingTable) {
    struct Case {
        const char* lineStart;
        const char* chunk;
        const char* expected;
    };
    const Case cases[] = {
        {"", "DREXMGR 2\nType: QUERYRSP\nPassword: pw\nToken: tk\nCookie: ck\n\n",
         "DREXMGR 2\nType: QUERYRSP\nPassword: ***\nToken: ***\nCookie: ***\n\n"},
        // The key arrived in an earlier read.
        {"Passw", "ord: pw\nFile: x\n", "ord: ***\nFile: x\n"},
        {"Token: t", "k-rest\n\n", "***\n\n"},
        {"", "Cookie:", "Cookie:"},
        {"Cookie:", " ck\n", "***\n"},
        // Keys are trimmed as the reader trims them; no blank needed.
        {"", "  Password :pw\n", "  Password : ***\n"},
        // A secret word in a value or a line without a colon is no key.
        {"", "File: /home/Token.txt\nPassword\n", "File: /home/Token.txt\nPassword\n"},
        {"", "UserStr: xfer-1\nRate: 100\n", "UserStr: xfer-1\nRate: 100\n"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskChannelText(c.lineStart, c.chunk), QString::fromUtf8(c.expected))
            << "start [" << c.lineStart << "] chunk [" << c.chunk << "]";
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DrexmgrTestSupport.cpp"
