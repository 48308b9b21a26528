// The package submission document byte for byte and the upload's source
// list.
#include <gtest/gtest.h>

#include <QVariantMap>

#include <ostream>

#include "model/CrateoSendRequest.h"

using Core::CrateoSendRequest;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

const char* const kHead =
    "<?xml version=\"1.0\"?>\n"
    "<package xmlns=\"http://schemas.crateo.example/xml/package\">\n";

}  // namespace

TEST(CrateoSendRequest, NewRequestIsEmptyAndStillWritesTheFixedElements) {
    CrateoSendRequest request;
    EXPECT_TRUE(request.account.isEmpty());
    EXPECT_TRUE(request.to.isEmpty());
    EXPECT_TRUE(request.paths.empty());
    EXPECT_TRUE(request.sources().isEmpty());
    EXPECT_EQ(QString::fromLatin1(kHead) +
                  "  <from></from>\n"
                  "  <subject></subject>\n"
                  "  <body></body>\n"
                  "  <form/>\n"
                  "</package>\n",
              request.toPackageXml());
}

TEST(CrateoSendRequest, DocumentInOrderWithRecipientsFirstAndTextsEscaped) {
    CrateoSendRequest request;
    request.account = QStringLiteral("acct-1");
    request.to = QStringList{QStringLiteral("b@x.example"), QStringLiteral("a@x.example")};
    request.from = QStringLiteral("me@x.example");
    request.subject = QStringLiteral("Q3 <draft> & \"final\"");
    request.body = QStringLiteral("Grüße\nline two");
    request.paths = {"/tmp/a.txt"};
    const QString xml = request.toPackageXml();
    EXPECT_EQ(QString::fromUtf8(kHead) +
                  "  <to>b@x.example</to>\n"
                  "  <to>a@x.example</to>\n"
                  "  <from>me@x.example</from>\n"
                  "  <subject>Q3 &lt;draft&gt; &amp; &quot;final&quot;</subject>\n"
                  "  <body>Grüße\nline two</body>\n"
                  "  <form/>\n"
                  "</package>\n",
              xml);
    // Neither the account nor the paths are part of the document.
    EXPECT_FALSE(xml.contains(QStringLiteral("acct-1")));
    EXPECT_FALSE(xml.contains(QStringLiteral("a.txt")));
}

TEST(CrateoSendRequest, SourcesKeepOrderAndNonAsciiPaths) {
    CrateoSendRequest request;
    request.paths = {"/data/zwei.txt", u8"/data/ordner/\u00e4\u00f6\u00fc \u65e5\u672c"};
    const QVariantList sources = request.sources();
    ASSERT_EQ(2, sources.size());
    EXPECT_EQ(QVariantMap({{QStringLiteral("source"), QStringLiteral("/data/zwei.txt")}}), sources.at(0).toMap());
    const QString second = sources.at(1).toMap().value(QStringLiteral("source")).toString();
    EXPECT_EQ(1, sources.at(1).toMap().size());
    EXPECT_EQ(request.paths[1], second.toStdString());
}
