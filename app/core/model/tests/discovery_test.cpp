// The capability document and the two discovery maps: every document read,
// the failures with their codes, and the look-ups.
#include <gtest/gtest.h>

#include <functional>

#include "QtApp.h"
#include "RecordingLog.h"
#include "V1Records.h"
#include "model/Exceptions.h"
#include "model/ServiceDiscovery.h"

using Core::CrateoServiceDiscovery;
using Core::FilesServiceDiscovery;
using Core::NodeApiCaps;

namespace {

class DiscoveryTest : public ::testing::Test {
protected:
    DiscoveryTest() { ensureQtApp(); }
};

const char* kCaps = R"({"application": "node", "apis": [
    {"name": "node", "version": "1", "url": "https://n/v1"},
    {"name": "node", "version": "2", "url": "https://n/v2"},
    {"name": "files", "url": "https://n/f"}],
  "capabilities": [{"name": "sync", "value": true}, {"name": "", "value": 1}, {"value": 2},
                   {"name": "limit", "value": 5}, {"name": "limit", "value": 6}]})";

TEST_F(DiscoveryTest, CapabilityDocumentAndLookUps) {
    NodeApiCaps caps;
    caps.fromJson(QString::fromUtf8(kCaps));
    EXPECT_EQ(caps.application(), "node");
    ASSERT_EQ(caps.apis().size(), 3);
    EXPECT_EQ(caps.findCapability("node").url, "https://n/v1");
    EXPECT_EQ(caps.findCapability("node", "2").url, "https://n/v2");
    EXPECT_EQ(caps.findCapability("files").version, "");
    const Core::NodeApiEntry none = caps.findCapability("node", "3");
    EXPECT_TRUE(none.name.isEmpty() && none.version.isEmpty() && none.url.isEmpty());
    EXPECT_TRUE(caps.syncCapable());
    EXPECT_EQ(caps.capability("limit").toInt(), 6);
    EXPECT_FALSE(caps.capability("missing").isValid());
    EXPECT_EQ(caps.capabilities().size(), 2);  // nameless entries ignored

    // Changes are not written back into the kept document.
    const QVariantMap before = caps.toVariantMap();
    caps.setSyncCapable(false);
    caps.addPackageApi("https://p");
    EXPECT_FALSE(caps.syncCapable());
    EXPECT_EQ(caps.findCapability("package", "1").url, "https://p");
    EXPECT_EQ(caps.toVariantMap(), before);
    EXPECT_TRUE(caps.toJsonString().contains("\"https://n/v2\""));
    EXPECT_FALSE(caps.toJsonString().contains("https://p"));

    // A second read appends.
    caps.fromVariantMap(QVariantMap{{"apis", QVariantList{QVariantMap{{"name", "x"}}}}});
    EXPECT_EQ(caps.apis().size(), 5);
    EXPECT_EQ(caps.application(), "node");

    NodeApiCaps bare;
    bare.fromJson(QStringLiteral("{\"apis\": []}"));
    EXPECT_FALSE(bare.syncCapable());
}

TEST_F(DiscoveryTest, FailuresWithTheirCodes) {
    const struct {
        const char* text;
        int code;
    } cases[] = {{"[]", 3}, {"{}", 3}, {"not json", 3}, {"{\"application\": \"a\"}", 3}};
    for (const auto& c : cases) {
        NodeApiCaps caps;
        try {
            caps.fromJson(QString::fromUtf8(c.text));
            ADD_FAILURE() << c.text;
        } catch (const Core::JsonException& e) {
            EXPECT_EQ(e.code(), c.code) << c.text;
            EXPECT_EQ(e.message(), "apis element missing");
        }
    }

    FilesServiceDiscovery files;
    files.fromVariantMap({{"API_URL", "https://a"}});
    files.fromJson(QStringLiteral("[]"));  // valid JSON, no object: emptied, no error
    EXPECT_TRUE(files.isEmpty());
    files.fromVariantMap({{"API_URL", "https://a"}});
    try {
        files.fromJson(QStringLiteral("{broken"));
        FAIL() << "no throw";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_TRUE(files.isEmpty());  // cleared before the parse error

    for (const auto& call : {std::function<void()>([&] { files.fromJson(QByteArray("{}")); }),
                             std::function<void()>([&] { files.toJson(); })}) {
        try {
            call();
            FAIL() << "no throw";
        } catch (const Core::InternalException& e) {
            EXPECT_EQ(e.code(), 3);
        }
    }
}

TEST_F(DiscoveryTest, ChangesStayOutOfTheDocumentsText) {
    NodeApiCaps caps;
    caps.fromJson(QString::fromUtf8(kCaps));
    const QString before = caps.toJsonString();
    caps.setSyncCapable(false);
    caps.addPackageApi("https://p");
    caps.setSyncCapable(true);
    EXPECT_EQ(caps.toJsonString(), before);
    EXPECT_EQ(caps.findCapability("package", "").url, "https://p");
}

TEST_F(DiscoveryTest, ByteFormsFailInEveryRecord) {
    NodeApiCaps caps;
    FilesServiceDiscovery files;
    CrateoServiceDiscovery crateo;
    Core::ISerializeable* records[] = {&caps, &files, &crateo};
    for (Core::ISerializeable* record : records) {
        for (const auto& call : {std::function<void()>([&] { record->fromJson(QByteArray("{\"apis\": []}")); }),
                                 std::function<void()>([&] { record->toJson(); })}) {
            try {
                call();
                ADD_FAILURE() << "no throw";
            } catch (const Core::InternalException& e) {
                EXPECT_EQ(e.code(), 3);
            }
        }
    }
}

TEST_F(DiscoveryTest, FilesDiscoveryValuesAndSelf) {
    RecordingLog log;
    FilesServiceDiscovery files;
    files.fromJson(QStringLiteral("{\"API_URL\": \"https://api\", \"ORG\": 7}"));
    EXPECT_EQ(files.value("API_URL"), "https://api");
    EXPECT_EQ(files.value("ORG"), "7");
    EXPECT_EQ(files.value("CLIENT_ID"), "");
    files.addService("SELF_DATA", "{\"id\": \"u1\", \"name\": \"Ann\"}");
    EXPECT_TRUE(log.has("INFO: Files service URL found: SELF_DATA:"));
    auto self = files.selfResponse();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->getId(), "u1");
    EXPECT_EQ(self->getName(), "Ann");
    FilesServiceDiscovery copy = files;
    copy.addService("API_URL", "https://other");
    EXPECT_EQ(files.value("API_URL"), "https://api");  // copies are independent

    FilesServiceDiscovery empty;
    EXPECT_EQ(empty.selfResponse()->getId(), "");
    EXPECT_EQ(empty.toJsonString(), "{  }");
}

TEST_F(DiscoveryTest, XrdsDocumentWithWhiteSpace) {
    const QString xrds = QString::fromUtf8(R"XML(<?xml version="1.0" encoding="UTF-8"?>
<xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)">
  <XRD>
    <Service>
      <Type>%1</Type>
      <URI>https://c.example/first</URI>
    </Service>
    <Service>
      <Type>%1</Type>
      <URI>https://c.example/inbox</URI>
    </Service>
    <Service>
      <Type>%2</Type>
      <URI>https://c.example/token</URI>
    </Service>
    <Service>
      <Type>%3</Type>
    </Service>
    <Other/>
  </XRD>
</xrds:XRDS>
)XML")
                             .arg(CrateoServiceDiscovery::kPackageAccessType, CrateoServiceDiscovery::kIssueTokenType,
                                  CrateoServiceDiscovery::kPackageSubmitType);
    RecordingLog log;
    CrateoServiceDiscovery crateo;
    crateo.fromVariantMap({{"kept", "yes"}});
    crateo.fromXml(xrds);
    EXPECT_EQ(crateo.value(CrateoServiceDiscovery::kPackageAccessType), "https://c.example/inbox");
    EXPECT_EQ(crateo.value(CrateoServiceDiscovery::kIssueTokenType), "https://c.example/token");
    EXPECT_EQ(crateo.value(CrateoServiceDiscovery::kPackageSubmitType), "");
    EXPECT_EQ(crateo.value("kept"), "yes");  // not cleared first
    EXPECT_EQ(crateo.toVariantMap().size(), 3);
    EXPECT_TRUE(log.has("INFO: <?xml"));
    EXPECT_TRUE(CrateoServiceDiscovery::kPackageAccessType.endsWith("srv/pkgaccess"));
    EXPECT_TRUE(CrateoServiceDiscovery::kIssueTokenType.endsWith("srv/issue-token"));
    EXPECT_TRUE(CrateoServiceDiscovery::kPackageSubmitType.endsWith("srv/pkgsubmit"));
}

TEST_F(DiscoveryTest, XrdsFailures) {
    const struct {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<XRDS><XRD>", ""},
        {"not xml at all", ""},
        {"<XRDS/>", "Couldn't find XRD element"},
        {"<XRDS><Other/><XRD/></XRDS>", "Couldn't find XRD element"},
        {"<XRDS>text</XRDS>", "Couldn't find XRD element"},
    };
    for (const auto& c : cases) {
        CrateoServiceDiscovery crateo;
        crateo.fromVariantMap({{"kept", "yes"}});
        try {
            crateo.fromXml(QString::fromUtf8(c.xml));
            ADD_FAILURE() << c.xml;
        } catch (const Core::ApplicationException& e) {
            EXPECT_EQ(e.code(), 3) << c.xml;
            if (*c.message) {
                EXPECT_EQ(e.message(), c.message) << c.xml;
            }
        }
        EXPECT_EQ(crateo.value("kept"), "yes") << c.xml;
    }
}

}  // namespace
