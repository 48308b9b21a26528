// A sign-on adapter that answers from fixed texts and counts its calls;
// installed for one test and put back afterwards.
#pragma once

#include <memory>

#include "model/CoreServices.h"

class FakeSso : public Core::ISsoAdapter {
public:
    bool accountExists(const QString& name) override { return name == knownAccount; }
    QString authenticatedUserName(const QString& name, int hostType) override {
        lastHostType = hostType;
        return name == knownAccount ? signedInUser : QString();
    }
    QString refreshToken(const QString& name, int hostType, bool allowWindow) override {
        lastHostType = hostType;
        lastAllowWindow = allowWindow;
        ++refreshes;
        return name == knownAccount ? token : QString();
    }
    bool isTokenExpired(const QString& name) override { return name == knownAccount && expired; }

    QString knownAccount;
    QString signedInUser;
    QString token;
    bool expired = false;
    int lastHostType = -1;
    bool lastAllowWindow = true;
    int refreshes = 0;
};

// Installs a FakeSso for the scope.
class ScopedSso {
public:
    ScopedSso() : fake(std::make_shared<FakeSso>()) { Core::setSsoAdapter(fake); }
    ~ScopedSso() { Core::setSsoAdapter(nullptr); }
    ScopedSso(const ScopedSso&) = delete;
    ScopedSso& operator=(const ScopedSso&) = delete;
    std::shared_ptr<FakeSso> fake;
};
