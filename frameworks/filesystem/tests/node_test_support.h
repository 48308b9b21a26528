// The base of the suites that talk to the loopback Node stand-in: the HTTP
// client, a Node API client made per look-up, and one stand-in for the whole
// suite, emptied by each test's own set-up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ApiStub.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

namespace fstest {

// A stand-in answer of a status and a body.
inline Tavela::Testing::StubAnswer answer(int status, const std::string& body) {
    Tavela::Testing::StubAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

class NodeStubSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerHttpClient();
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
        stub = new Tavela::Testing::ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }

    static inline Tavela::Testing::ApiStub* stub = nullptr;
};

}  // namespace fstest
