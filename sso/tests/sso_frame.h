// A sign-on object for tests: the clock, the sign-in window and (when asked)
// the refresh request are scripted, everything else is the library's own;
// and one call's input and output records with their buffers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "HttpSecurity.h"
#include "SsoInternal.h"

namespace ssotest {

class ScriptedSso : public Sso::SsoInternalWin {
public:
    using Sso::SsoInternalWin::SsoInternalWin;

    int64_t clock = 1700000000;
    // What the window captures: a token text, or for the SAML window the
    // SAML result. "" ends it as if the user closed it.
    std::string windowText;
    // The records the window was opened for: host type and server URL.
    std::vector<std::pair<int, std::string>> windows;
    // When set, refresh requests are not sent: they are recorded and
    // answered with refreshAnswer.
    bool scriptRefresh = false;
    std::string refreshAnswer;
    struct Refresh {
        std::string url;
        std::string token;
        int hostType;
    };
    std::vector<Refresh> refreshes;

    int64_t now() override { return clock; }
    std::string getTokenFromDialog(const SsoInputRecord& in) override {
        windows.emplace_back(in.hostType, in.serverUrl ? in.serverUrl : "<null>");
        return windowText;
    }
    std::string getSamlResponseFromDialog(const SsoInputRecord& in) override {
        windows.emplace_back(in.hostType, in.serverUrl ? in.serverUrl : "<null>");
        return windowText;
    }
    std::string refreshTokenRequest(Tavela::Http::HttpUrl url, std::string token, Tavela::Http::ProxySettings proxy,
                                    int32_t hostType) override {
        if (!scriptRefresh) return SsoInternalWin::refreshTokenRequest(url, token, proxy, hostType);
        refreshes.push_back({url.toString(), token, hostType});
        return refreshAnswer;
    }
};

// Office 365 with its fixed token endpoint moved to tokenUrl (a stand-in's).
class Office365AtStandIn : public Sso::SsoInternalWin {
public:
    using Sso::SsoInternalWin::SsoInternalWin;
    std::string tokenUrl;

protected:
    std::string office365TokenUrl() const override { return tokenUrl; }
};

// A proxy provider that always gives the same settings.
class FixedProxy : public Tavela::Http::IProxyProvider {
public:
    explicit FixedProxy(Tavela::Http::ProxySettings settings) : m_settings(std::move(settings)) {}
    // The stand-in at port on loopback, set by hand.
    static Tavela::Http::ProxySettings loopback(int port) {
        Tavela::Http::ProxySettings settings;
        settings.httpUse = true;
        settings.manual = true;
        settings.httpHost = "127.0.0.1";
        settings.httpPort = port;
        return settings;
    }
    Tavela::Http::ProxySettings getProxySettings() override { return m_settings; }

private:
    Tavela::Http::ProxySettings m_settings;
};

// One call's records; the output buffers are filled with 'x' so that what
// the library clears or leaves shows.
struct Call {
    explicit Call(const std::string& account = "acc", const std::string& db = std::string(), uint32_t capacity = 2048)
        : accountId(account), dbPath(db), buffer(capacity, 'x'), error(2024, 'x') {
        in.accountId = accountId.c_str();
        in.tokenDbPath = dbPath.empty() ? nullptr : dbPath.c_str();
        out.buffer = buffer.data();
        out.capacity = capacity;
        out.errorText = error.data();
        out.errorTextCapacity = static_cast<uint32_t>(error.size());
        out.resultLength = 4242;
        out.errorCode = 0;
    }
    // The client registration a code flow needs.
    void withOauthTexts() {
        in.clientCredential = "Y2lkOnNlY3JldA==";
        in.clientId = "cid";
        in.redirectUri = "http://cb.test/cb";
        in.resource = "res";
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::string result() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
    std::string message() const { return std::string(error.data(), strnlen(error.data(), error.size())); }
    bool bufferAllZero() const {
        for (char c : buffer)
            if (c != 0) return false;
        return true;
    }

    std::string accountId;
    std::string dbPath;
    std::vector<char> buffer;
    std::vector<char> error;
    SsoInputRecord in{};
    SsoOutputRecord out{};
};

}  // namespace ssotest
