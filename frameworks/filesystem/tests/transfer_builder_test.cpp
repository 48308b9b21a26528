// The shared transfer builder: the direction requirement, the path limit
// with its one log line and the dropped count, destinations for send and
// receive, drive tags over several items, the window handle, the forced
// token authentication and look-ups by name through a factory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "LogCapture.h"
#include "TransferBuilder.h"
#include "lock_test_support.h"

using namespace Tavela::FileSystem;
using namespace Tavela::Node::V2;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;

namespace {

// A builder of its own class, so a look-up can be told from the base.
class TestBuilder : public TransferBuilder {};

class Builder : public ::testing::Test {
protected:
    void SetUp() override {
        services.accounts->add("acc1", "files.example.test");
        services.accounts->add("acc2", "other.example.test");
        builder = std::make_shared<TransferBuilder>();
    }
    std::shared_ptr<TransferSpec> spec() { return builder->firstTransferSpec(); }
    std::vector<std::string> numbered(size_t count) {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) out.push_back("/d/f" + std::to_string(i));
        return out;
    }
    size_t countLines(const std::string& text, const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    fstest::BuilderServices services;
    std::shared_ptr<TransferBuilder> builder;
};

void builderExpectAppError(const std::function<void()>& call, int code, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const AppError& e) {
        EXPECT_EQ(code, e.code());
        EXPECT_EQ(message, e.what());
    }
}

}  // namespace

TEST_F(Builder, NewBuilderHoldsOneTokenEntryAndDirectionComesFirst) {
    auto collection = builder->getTransferSpecCollection();
    ASSERT_EQ(1u, collection->transferSpecs.size());
    EXPECT_EQ("token", spec()->authentication);
    ASSERT_TRUE(spec()->tags && spec()->tags->tavela);
    EXPECT_FALSE(spec()->tags->tavela->drive);

    builderExpectAppError([&] { builder->addPaths({"/a"}); }, 22, "Direction must be set first");
    EXPECT_TRUE(spec()->paths.empty());

    builder->setDirection(true);
    builder->setDirection(false);
    EXPECT_EQ("receive", spec()->direction);
}

TEST_F(Builder, PathLimitKeepsTheFirstPathsLogsOnceAndCounts) {
    struct Case {
        int limit;
        size_t first;
        size_t second;
        size_t kept;
        size_t warnings;
        uint64_t dropped;
    };
    const std::vector<Case> table = {
        // default limit: 1500 keeps 1000 with one warning; 10 more add nothing, log nothing
        {1000, 1500, 10, 1000, 1, 510},
        // limit 0: nothing is added, every non-empty list warns
        {0, 3, 2, 0, 2, 5},
        // under the limit: everything, no warning
        {5, 2, 3, 5, 0, 0},
    };
    for (const Case& c : table) {
        services.config->setInt("fs.transfer.paths_limit", c.limit);
        auto b = std::make_shared<TransferBuilder>();
        b->setDirection(true);
        // One capture per call: the log folds a repeated line.
        std::string text;
        for (size_t count : {c.first, c.second}) {
            LogCapture log;
            b->addPaths(numbered(count));
            text += log.Text();
        }
        auto& paths = b->firstTransferSpec()->paths;
        EXPECT_EQ(c.kept, paths.size()) << "limit " << c.limit;
        EXPECT_EQ(c.warnings, countLines(text, "Warning: transfer requests are limited to " + std::to_string(c.limit) +
                                                   " paths per transfer"))
            << text;
        EXPECT_EQ(c.dropped, b->droppedPathCount());
        if (!paths.empty()) {
            EXPECT_EQ("/d/f0", paths.front()->source);
            if (c.limit == 1000) {
                EXPECT_EQ("/d/f999", paths.back()->source);
            }
        }
    }
}

TEST_F(Builder, DestinationsOfSendReceiveAndSetDestination) {
    struct Case {
        bool send;
        std::string source;
        std::string destination;
    };
    const std::vector<Case> table = {
        {true, "C:/data/report.txt", "report.txt"},
        // only "/" separates: a backslash path keeps its whole text
        {true, "C:\\data\\report.txt", "C:\\data\\report.txt"},
        {false, "C:/data/report.txt", ""},
        {true, "/a/folder/", "folder"},
    };
    for (const Case& c : table) {
        auto b = std::make_shared<TransferBuilder>();
        b->setDirection(c.send);
        b->addPaths({c.source});
        ASSERT_EQ(1u, b->firstTransferSpec()->paths.size());
        EXPECT_EQ(c.source, b->firstTransferSpec()->paths[0]->source);
        EXPECT_EQ(c.destination, b->firstTransferSpec()->paths[0]->destination) << c.source;
    }

    builder->setDirection(false);
    builder->addPaths({"a/b/", "x.txt"});
    builder->setDestination("/in/");
    EXPECT_EQ("/in/b", spec()->paths[0]->destination);
    EXPECT_EQ("/in/x.txt", spec()->paths[1]->destination);
}

TEST_F(Builder, DriveTagsAccountAndWindowHandle) {
    auto first = fstest::item("root>acc1>ws", "f1", "/ws/a.txt", "fls");
    first->m_accountId = "acc1";
    auto second = fstest::item("root>acc2>ws", "f2", "/ws/b.txt", "node");
    second->m_accountId = "acc2";

    builder->setItem(first, false);
    builder->setItem(second, false);
    auto drive = spec()->tags->tavela->drive;
    ASSERT_TRUE(drive);
    EXPECT_EQ((std::vector<std::string>{"/ws/a.txt", "/ws/b.txt"}), drive->affectedPaths);
    EXPECT_EQ("root>acc1>ws>f1", drive->parentIdPath);
    EXPECT_EQ("acc1", drive->accountId);
    EXPECT_EQ("fls", drive->fs);
    // the second item rebinds the account and host
    EXPECT_EQ("acc2", builder->getTransferSpecCollection()->transferSpecs[0]->tavelaConnectSettings->accountId);
    EXPECT_EQ("other.example.test", spec()->remoteHost);

    auto unknown = fstest::item("", "x", "/x");
    unknown->m_accountId = "nobody";
    builderExpectAppError([&] { builder->setItem(unknown, false); }, 22, "Invalid account");

    const std::vector<std::pair<int32_t, uint64_t>> handles = {
        {0x1234, 0x1234u}, {-1, 0xFFFFFFFFFFFFFFFFull}, {INT32_MIN, 0xFFFFFFFF80000000ull}};
    for (auto h : handles) {
        int32_t handle = h.first;
        builder->setWindowHandle(handle);
        EXPECT_EQ(h.second, drive->hwnd);
    }
}

TEST_F(Builder, HandedOverCollectionIsSharedAndForcedToToken) {
    auto collection = std::make_shared<TransferSpecCollection>();
    auto wrapper = std::make_shared<TransferSpecWrapper>();
    wrapper->transferSpec = std::make_shared<TransferSpec>();
    wrapper->transferSpec->authentication = "basic";
    collection->transferSpecs.push_back(wrapper);
    builder->setTransferSpecCollection(collection);
    EXPECT_EQ(collection, builder->getTransferSpecCollection());
    EXPECT_EQ("token", wrapper->transferSpec->authentication);
    EXPECT_TRUE(wrapper->tavelaConnectSettings);
    EXPECT_TRUE(wrapper->transferSpec->tags->tavela);

    // the empty collection gains its first entry
    auto empty = std::make_shared<TransferSpecCollection>();
    builder->setTransferSpecCollection(empty);
    EXPECT_EQ(1u, empty->transferSpecs.size());
}

TEST_F(Builder, LookupsByNameThroughAFactory) {
    // Names without a builder of their own get none (the Node builder has
    // its own tests).
    for (const std::string name : {"fls_workspace", "root", "checkouts", ""})
        EXPECT_FALSE(createTransferBuilder(name)) << name;

    ServiceLocator::registerFactory<TransferBuilder>(true,
                                                     [](const std::string& name) -> std::shared_ptr<TransferBuilder> {
                                                         if (name == "node" || name == "shares2")
                                                             return std::make_shared<TestBuilder>();
                                                         return createTransferBuilder(name);
                                                     });
    auto nodeItem = fstest::item("", "n", "/n", "node");
    auto sharesItem = fstest::item("", "s", "/s", "shares2");
    auto workspace = fstest::item("", "w", "/w", "fls_workspace");
    auto a = getTransferBuilder(nodeItem);
    auto b = getTransferBuilder(sharesItem);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::dynamic_pointer_cast<TestBuilder>(a));
    EXPECT_FALSE(getTransferBuilder(workspace));
    builderExpectAppError([] { getTransferBuilder(nullptr); }, 22, "File system item is null");
}
