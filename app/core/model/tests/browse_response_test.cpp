// The Node API browse answer: "self" read from its object or from the whole
// document, the items stamped with the answer's "application", an error
// part that leaves the earlier items alone, malformed "items", the counts,
// moving a response, and the text of an error part.
#include <gtest/gtest.h>

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/Exceptions.h"
#include "model/NodeBrowseResponse.h"

using Core::NodeBrowseResponse;

namespace {

QVariantMap item(const QString& path, const QString& type) {
    return QVariantMap{{"path", path}, {"name", path.section('/', -1)}, {"type", type}};
}

class BrowseResponse : public ::testing::Test {
protected:
    BrowseResponse() { ensureQtApp(); }
};

TEST_F(BrowseResponse, ReadsSelfItemsApplicationAndCounts) {
    NodeBrowseResponse response;
    response.setData(QVariantMap{{"self", item("/docs", "directory")},
                                 {"items", QVariantList{item("/docs/a.txt", "file"), item("/docs/sub", "directory")}},
                                 {"application", "shares2"},
                                 {"item_count", 2},
                                 {"total_count", "7"}});
    EXPECT_FALSE(response.hasError());
    EXPECT_EQ("/docs/", response.self().path());
    ASSERT_EQ(2u, response.items().size());
    EXPECT_EQ("/docs/a.txt", response.items()[0]->path());
    EXPECT_EQ(Core::FileRepresentation::File, response.items()[0]->type());
    EXPECT_EQ("shares2", response.items()[1]->application());
    EXPECT_EQ(2u, response.itemCount());
    EXPECT_EQ(7u, response.totalCount());

    // Without "self" the whole document is the folder's own record.
    NodeBrowseResponse bare;
    bare.setData(QVariantMap{{"path", "/top"}, {"type", "directory"}, {"items", QVariantList{}}, {"item_count", "x"}});
    EXPECT_EQ("/top/", bare.self().path());
    EXPECT_TRUE(bare.items().empty());
    EXPECT_EQ(0u, bare.itemCount());
    EXPECT_EQ(0u, bare.totalCount());
}

TEST_F(BrowseResponse, ErrorPartKeepsEarlierItemsAndBadItemsFail) {
    NodeBrowseResponse response;
    response.setData(QVariantMap{{"items", QVariantList{item("/a", "file")}}});
    response.setData(QVariantMap{{"error", QVariantMap{{"code", 403}, {"user_message", "Forbidden"}}},
                                 {"items", QVariantList{item("/b", "file"), item("/c", "file")}}});
    EXPECT_TRUE(response.hasError());
    EXPECT_EQ("Forbidden (code 403)", response.errorText());
    ASSERT_EQ(1u, response.items().size());
    EXPECT_EQ("/a", response.items()[0]->path());

    for (const QVariant& items : {QVariant(QStringLiteral("a, b")), QVariant()}) {
        NodeBrowseResponse bad;
        bad.setData(QVariantMap{{"items", QVariantList{item("/a", "file")}}});
        QVariantMap document{{"self", item("/s", "directory")}};
        if (items.isValid()) document.insert("items", items);
        try {
            bad.setData(document);
            ADD_FAILURE() << "no exception";
        } catch (const Core::JsonException& e) {
            EXPECT_EQ(1, e.code());
            EXPECT_EQ("\"items\" value is missing", e.message());
        }
        EXPECT_TRUE(bad.items().empty());
        EXPECT_EQ("/s/", bad.self().path());
    }
}

TEST_F(BrowseResponse, MovingTakesOverTheItems) {
    NodeBrowseResponse first;
    first.setData(QVariantMap{{"items", QVariantList{item("/a", "file")}}, {"total_count", 1}});
    NodeBrowseResponse second(std::move(first));
    ASSERT_EQ(1u, second.items().size());
    EXPECT_EQ(1u, second.totalCount());
    EXPECT_TRUE(first.items().empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
}

TEST_F(BrowseResponse, ErrorTextTable) {
    const struct {
        QVariantMap error;
        const char* text;
    } cases[] = {
        {{{"code", 403}, {"user_message", "Forbidden"}}, "Forbidden (code 403)"},
        {{{"code", 403}, {"user_message", "Refused, CODE 9"}}, "Refused, CODE 9"},
        {{{"code", 0}}, "Node error"},
        {{{"code", 5}, {"user_message", "bad CODE"}}, "bad CODE"},
        {{}, "Node error"},
        {{{"code", "x"}, {"internal_message", "Not Found"}}, "Not Found"},
        {{{"code", 404}, {"user_message", ""}, {"internal_message", "Not Found"}}, "Not Found (code 404)"},
    };
    for (const auto& c : cases) {
        node::NodeError error;
        error.setData(c.error);
        EXPECT_EQ(QString::fromUtf8(c.text), error.message()) << c.text;
    }
    RecordingLog log(1);
    node::NodeError error;
    error.setData(QVariantMap{{"code", 5}});
    EXPECT_TRUE(log.has("node::NodeError::setData() [JSON={")) << log.all().toStdString();
    EXPECT_TRUE(log.has("\"code\"")) << log.all().toStdString();
    // An address the server echoes keeps its password out of the log.
    error.setData(QVariantMap{{"user_message", "no access to https://ann:hunter2@files.example.com/"}});
    EXPECT_TRUE(log.has("files.example.com")) << log.all().toStdString();
    EXPECT_FALSE(log.has("hunter2")) << log.all().toStdString();
}

}  // namespace
