// The Node API folder-listing body: its defaults, the setters as they come
// out in JSON, the filter types kept beside other filters, and the count's
// reading of values that are no unsigned number.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "model/NodeBrowseRequest.h"

using Core::NodeBrowseRequest;

namespace {

QJsonObject json(const NodeBrowseRequest& request) { return QJsonDocument::fromJson(request.toJson()).object(); }

TEST(NodeBrowseRequest, DefaultsAndSettersAsJson) {
    NodeBrowseRequest request;
    EXPECT_EQ(QJsonDocument::fromJson(R"({"case_sensitive": false, "count": 1000})").object(), json(request));
    EXPECT_EQ(1000u, request.count());

    request.setPath(QStringLiteral("/a"));
    request.setSort(NodeBrowseRequest::SortByPath);
    request.setFilterTypes({QStringLiteral("directory"), QStringLiteral("symbolic_link")});
    EXPECT_EQ(QJsonDocument::fromJson(R"({"case_sensitive": false, "count": 1000,
        "filters": {"types": ["directory", "symbolic_link"]}, "path": "/a", "sort": "path"})")
                  .object(),
              json(request));
    // The exact text: keys in order, the count a plain integer.
    EXPECT_EQ(QByteArray(R"({"case_sensitive":false,"count":1000,"filters":{"types":["directory","symbolic_link"]},)"
                         R"("path":"/a","sort":"path"})"),
              QJsonDocument(json(request)).toJson(QJsonDocument::Compact));

    for (int mode : {0, 2, -1}) {
        request.setSort(mode);
        EXPECT_EQ(QString(), json(request).value("sort").toString()) << mode;
        EXPECT_TRUE(json(request).value("sort").isString()) << mode;
    }
    request.setCount(25);
    request.setStorageRoot(QStringLiteral("azu://acct.blob.example/box"));
    EXPECT_EQ(25, json(request).value("count").toInt());
    EXPECT_EQ("azu://acct.blob.example/box", json(request).value("storage_root").toString());
}

TEST(NodeBrowseRequest, FilterTypesKeepOtherFiltersAndReplaceEarlierTypes) {
    NodeBrowseRequest request;
    EXPECT_TRUE(request.filters().isEmpty());
    request.insert(QStringLiteral("filters"), QVariantMap{{"basenames", QStringList{"*.txt"}}});
    request.setFilterTypes({QStringLiteral("file")});
    request.setFilterTypes({QStringLiteral("directory")});
    const QVariantMap filters = request.filters();
    EXPECT_EQ(QStringList{"*.txt"}, filters.value("basenames").toStringList());
    EXPECT_EQ(QStringList{"directory"}, filters.value("types").toStringList());
}

TEST(NodeBrowseRequest, CountOfValuesThatAreNoUnsignedNumber) {
    const struct {
        QVariant value;
        quint64 count;
    } cases[] = {{QVariant(), 0},
                 {QStringLiteral("many"), 0},
                 {-5, 0},
                 {QStringLiteral("42"), 42},
                 {QVariant::fromValue<quint64>(5000000000ULL), 5000000000ULL}};
    for (const auto& c : cases) {
        NodeBrowseRequest request;
        if (c.value.isValid())
            request.insert(QStringLiteral("count"), c.value);
        else
            request.remove(QStringLiteral("count"));
        EXPECT_EQ(c.count, request.count()) << c.value.toString().toStdString();
    }
}

}  // namespace
