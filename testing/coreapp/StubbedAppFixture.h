// An application-core test whose suite shares one loopback API stand-in:
// the stub HTTP services registered once per process, the stand-in started
// for the suite, and before each test its routes and requests cleared and
// the HTTP client's proxy switched off.
#pragma once

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HttpClient.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"

class StubbedAppFixture : public AppFixture {
protected:
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
        stub = new Tavela::Testing::ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        AppFixture::SetUp();
        stub->clear();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    }

    static inline Tavela::Testing::ApiStub* stub = nullptr;
};
