// Package and external transfer records.
#include <gtest/gtest.h>

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/Exceptions.h"
#include "model/PackageTransferProperties.h"

namespace {

using Core::CrateoTransferProperties;

// Makes sure the Qt application object exists before a test creates property objects.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

TEST_F(PackageTest, ANewRecordAndItsWarning) {
    // Must be created before the record, because the warning checked at the end is logged by the
    // record's constructor.
    RecordingLog log;
    CrateoTransferProperties p;
    EXPECT_EQ(p.type(), "crateo");
    EXPECT_EQ(p.operation(), "pull");
    // The key is present with an empty map, which is not the same as a missing key: value() would
    // then return an invalid QVariant.
    EXPECT_TRUE(p.value("package_map").isValid());
    EXPECT_TRUE(p.packageMap().isEmpty());
    EXPECT_FALSE(p.separatePackageFolders());
    EXPECT_FALSE(p.autoDownloaded());
    EXPECT_FALSE(p.hasStarted());
    EXPECT_EQ(p.packageKind(), "crateo");
    EXPECT_EQ(log.lines.filter("WARNING: CrateoTransferProperties::setPackageMap() Package Id is empty.").size(), 1);
}

TEST_F(PackageTest, PackageMapWithSeveralSources) {
    // Giving a stored map, even an empty one, keeps the constructor away from setPackageMap, so
    // the record starts without defaults being parsed.
    CrateoTransferProperties p(QVariantMap{{"version", 2}, {"package_map", QVariantMap()}});
    RecordingLog log;
    const QVariantMap pkg{{"package_id", "pk-1"},
                          {"package_sources", QStringList{"drex://u:pw@files.example:33001/pkg/one?port=4400&token=t1",
                                                          "drex://other@elsewhere/pkg/two"}}};
    p.setPackageMap(pkg);
    // Each source adds one path in order, but the connection comes from the first source alone:
    // the host "elsewhere" appears nowhere. The UDP port is the query's 4400, not the 33001 that
    // follows the host name.
    EXPECT_EQ(p.paths(), (QVariantList{QVariantMap{{"source", "/pkg/one"}}, QVariantMap{{"source", "/pkg/two"}}}));
    EXPECT_EQ(p.host(), "files.example");
    EXPECT_EQ(p.udpPort(), 4400u);
    EXPECT_EQ(p.token(), "t1");
    EXPECT_EQ(p.input(), pkg.value("package_sources").toStringList().first());
    EXPECT_EQ(p.packageMap(), pkg);
    EXPECT_FALSE(log.has("Package Id is empty"));

    // A first source that is not a drex URL leaves the stored map alone.
    EXPECT_THROW(p.setPackageMap(QVariantMap{{"package_id", "x"}, {"package_sources", QStringList{"https://h/p"}}}),
                 Core::PropertiesException);
    EXPECT_EQ(p.packageMap(), pkg);
}

TEST_F(PackageTest, HasStartedOnlyGoesForward) {
    CrateoTransferProperties p(QVariantMap{{"version", 2}, {"package_map", QVariantMap()}});
    EXPECT_FALSE(p.hasStarted());
    p.setHasStarted();
    EXPECT_TRUE(p.hasStarted());
    // The setter takes no value, so a started record cannot be set back through it, and a repeated
    // call changes nothing.
    p.setHasStarted();
    EXPECT_TRUE(p.hasStarted());
}

TEST_F(PackageTest, AStoredMapIsKeptAsItWas) {
    RecordingLog log;
    const QVariantMap stored{{"package_id", "kept"}, {"package_sources", QStringList{"not even a url"}}};
    // The stored type "normal" is overruled by the class's own "crateo", while the map passes
    // through unparsed; that is why paths() stays empty.
    CrateoTransferProperties p(QVariantMap{{"version", 2}, {"package_map", stored}, {"type", "normal"}});
    EXPECT_EQ(p.packageMap(), stored);  // no URL is parsed
    EXPECT_EQ(p.type(), "crateo");
    EXPECT_TRUE(p.paths().isEmpty());
    // A later merge stores the map like any key.
    p.setValues(QVariantMap{{"package_map", QVariantMap{{"package_sources", QStringList{"https://x"}}}}});
    EXPECT_EQ(p.packageMap().value("package_sources").toStringList(), QStringList({"https://x"}));
    EXPECT_FALSE(log.has("Package Id is empty"));

    // A bad package at construction is logged and the record keeps its defaults.
    CrateoTransferProperties bad(QVariantMap{{"version", 2}});
    EXPECT_TRUE(bad.packageMap().isEmpty());
}

TEST_F(PackageTest, ExternalTransfersDifferByClassIdentity) {
    Core::ExternalTransferProperties e;
    EXPECT_STREQ(e.metaObject()->className(), "Core::ExternalTransferProperties");
    EXPECT_TRUE(qobject_cast<Core::TransferProperties*>(&e));
    // The two classes are siblings under TransferProperties, so the cast between them gives null
    // although both convert to the base.
    EXPECT_FALSE(qobject_cast<CrateoTransferProperties*>(&e));
    CrateoTransferProperties c(QVariantMap{{"version", 2}, {"package_map", QVariantMap()}});
    EXPECT_STREQ(c.metaObject()->className(), "Core::CrateoTransferProperties");
    EXPECT_TRUE(c.inherits("Core::TaskProperties"));
}

}  // namespace
