// Sso::SsoInternalBase, the one class that carries every operation of the
// sign-on library, and Sso::SsoInternalWin, which adds what needs the
// desktop: the sign-in window and copying into the caller's buffers. Each
// export makes one SsoInternalWin on its stack, calls one operation and
// drops it. Every flow calls the operations through the virtual table, so a
// derived class (a test's) can replace any of them; the clock (now) and the
// opening of the token store (openStore) are seams of the same kind.
//
// Results of the record operations: true means the result is in the output
// record's buffer with its terminating NUL; false means setError ran (when
// the caller gave an error buffer) and the buffer holds no result.
//
// Secrets: tokens, refresh tokens, codes, credentials and assertions are
// never logged; debug lines carry their length and a short hash.
//
// Thread rule: an object lives for one call on the caller's thread. The HTTP
// proxy set by applyProxy is process-wide.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "HttpRequest.h"
#include "HttpUrl.h"
#include "TokenModel.h"
#include "TokenStore.h"
#include "sso_records.h"

namespace Tavela::Web {
class WebBrowser;
}

namespace Sso {

// Where Office 365 tokens are issued (the common tenant).
extern const char* const kOffice365TokenUrl;

// "len=N #xxxxxxxx": what a log line may say about a secret.
std::string fingerprint(const std::string& secret);
// The URL as a log line may show it: every query and fragment value
// replaced by "***" (codes, states and tokens travel there).
std::string redactUrl(const std::string& url);
// "scheme://host" with ":port" when the URL names one: where a server's
// own endpoints lie.
std::string originOf(const std::string& url);

// A new token is kept for the lifetime the server granted less this margin,
// so it is renewed before the server refuses it.
constexpr int64_t kExpiryMarginSeconds = 10;
// The lifetime of a token whose answer names none: an hour, the usual
// lifetime of an OAuth access token. Never ending, a token the server
// has dropped would be offered for good; ending at once, the server would
// be asked again for every request.
constexpr int64_t kDefaultLifetimeSeconds = 3600;
// The largest answer of a sign-on server the library takes: a token or
// user answer is a few KB, and every byte of one is parsed and (for a token)
// encrypted and kept in the store, so one far larger is refused whole.
constexpr size_t kMaxAnswerBytes = SSO_MAX_ANSWER_BYTES;
// What a call refused for that reason says.
extern const char* const kAnswerTooLarge;
inline bool answerTooLarge(const std::string& answer) { return answer.size() > kMaxAnswerBytes; }

// "expires_in" of a token answer as the host type sends it: a decimal string
// for Office 365, an integer for the others. False for an Office 365 value
// that is not a number; absent or of another type gives
// kDefaultLifetimeSeconds.
bool tokenLifetime(const rapidjson::Document& answer, int32_t hostType, int64_t& lifetime);

// Copies source and a NUL when the destination is larger than the source;
// otherwise leaves the empty text there (when it has room for that).
void copyText(char* destination, size_t destinationSize, const char* source, size_t sourceLength);
// Writes message (as copyText does) and code when out has an error buffer.
void writeError(SsoOutputRecord* out, const char* message, int32_t code);

// Proof key and state of one code-flow sign-in: random per sign-in.
struct CodeFlowKeys {
    std::string state;
    std::string verifier;   // 43 characters of base64url
    std::string challenge;  // base64url of the SHA-256 of the verifier
    static CodeFlowKeys make();
};
// base64url (no padding) of the SHA-256 of the verifier: the S256 challenge.
std::string s256Challenge(const std::string& verifier);
// The authorize URL with the state and the S256 challenge added to its query.
std::string withCodeFlowKeys(const std::string& authorizeUrl, const CodeFlowKeys& keys);

class SsoInternalBase {
public:
    // Empty: the OAuth texts are empty and logging is left as it is.
    SsoInternalBase() = default;
    // Copies the four OAuth texts (NULL as empty) and sets up logging on
    // the first call that brings a log path.
    explicit SsoInternalBase(const SsoInputRecord& in);
    virtual ~SsoInternalBase() = default;
    SsoInternalBase(const SsoInternalBase&) = delete;
    SsoInternalBase& operator=(const SsoInternalBase&) = delete;

    // ---- the window and the caller's buffers ----
    virtual std::string getTokenFromDialog(const SsoInputRecord& in) = 0;
    virtual std::string getSamlResponseFromDialog(const SsoInputRecord& in) = 0;
    // Copies source and a NUL when the destination is larger than the
    // source; otherwise leaves the empty text (when there is room for it).
    virtual void copyToBuffer(char* destination, size_t destinationSize, const char* source, size_t sourceLength) = 0;

    // ---- small operations every flow shares ----
    // Reads "idp_uri" into baseUrl (appending "?" and its query, if any, to
    // querySuffix) and "saml_response" into samlResponse; a text that is not
    // a JSON object changes nothing.
    virtual void parseSamlResult(const std::string& text, std::string& samlResponse, std::string& baseUrl,
                                 std::string& querySuffix);
    virtual std::string makeSamlResult(const std::string& samlResponse, const std::string& idpUri);
    // key=value pairs in key order, values percent-escaped (all but
    // letters, digits and "-._~"), joined by "&".
    virtual std::string encodeForm(const std::map<std::string, std::string>& pairs);
    // Writes message and code when the caller gave an error buffer.
    virtual void setError(SsoOutputRecord* out, const char* message, int32_t code);
    // The HTTP proxy of every later request: the settings when given and in
    // use, else none.
    virtual void applyProxy(const Tavela::Http::ProxySettings* settings);

    // ---- refresh requests: the answer body, "" when nothing arrived ----
    virtual std::string refreshTokenRequest(Tavela::Http::HttpUrl url, std::string refreshToken,
                                            Tavela::Http::ProxySettings proxy, int32_t hostType);
    virtual std::string refreshTokenRequestShares2(Tavela::Http::HttpUrl url, std::string refreshToken,
                                                   Tavela::Http::ProxySettings proxy);
    virtual std::string refreshTokenRequestOffice365(Tavela::Http::HttpUrl url, std::string refreshToken,
                                                     Tavela::Http::ProxySettings proxy);

    // ---- user-name lookups ----
    virtual bool getCrateoAuthenticatedUserName(TokenModel model, Tavela::Http::ProxySettings proxy,
                                                SsoOutputRecord* out, bool useStoredUser);
    virtual bool getFilesAuthenticatedUserName(TokenModel model, Tavela::Http::ProxySettings proxy,
                                               SsoOutputRecord* out, bool useStoredUser);
    virtual bool getShares2AuthenticatedUserName(TokenModel model, Tavela::Http::ProxySettings proxy,
                                                 SsoOutputRecord* out, bool useStoredUser);

    // ---- sign-in per host type ----
    virtual bool getOauthTokenForCrateo(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual bool getOauthTokenForShares(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual bool getOauthTokenForShares2(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual bool getOauthTokenForFiles(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual bool getOauthTokenForOffice365(const SsoInputRecord& in, SsoOutputRecord* out);

    // ---- what the exports call ----
    virtual bool getToken(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual bool getAssertion(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual bool refreshToken(const SsoInputRecord& in, SsoOutputRecord* out);
    virtual int getAuthenticatedUserName(const SsoInputRecord& in, SsoOutputRecord* out);
    // Always 0; buffer gets the stored token text, or "" when there is none
    // or it does not fit.
    virtual int getTokenFromDb(const std::string& id, const std::string& path, char* buffer, int32_t size);
    virtual void deleteToken(const std::string& id, const std::string& path);
    // Does nothing for an old id without a record.
    virtual void renameAccount(const std::string& oldId, const std::string& newId, const std::string& path);
    virtual bool accountExists(const std::string& id, const std::string& path);
    // True when nothing is stored or now is not below the expiration.
    virtual bool isTokenExpired(const std::string& id, const std::string& path);
    virtual void storeUserName(const std::string& id, const std::string& path, const char* userName);

    // ---- seams ----
    // Seconds since 1970.
    virtual int64_t now();
    // The token store beside the caller's file, open for this call.
    virtual std::unique_ptr<TokenStore> openStore(const std::string& callerPath);

protected:
    // After a refused refresh: true, with the stored access token in out,
    // when the account's record now holds a valid token with another
    // refresh token than the one sent (someone refreshed meanwhile).
    bool storedTokenChanged(const std::string& dbPath, const std::string& accountId, const std::string& sentRefresh,
                            SsoOutputRecord* out);
    // Copies text into the output buffer when it fits with its NUL; else
    // setError(tooSmall, 122) and false.
    bool copyResult(SsoOutputRecord* out, const std::string& text, const char* tooSmall);
    // The sign-on flow of one host type after its window: the exchange,
    // the answer, the user-name lookup and the store (SsoAcquire.cpp).
    struct Acquisition;
    bool acquire(const Acquisition& flow, const SsoInputRecord& in, SsoOutputRecord* out, const std::string& answer,
                 const std::string& storedUri);
    // Fails the flow with message and code, logged under its operation.
    bool failFlow(SsoOutputRecord* out, const char* operation, const char* message, int32_t code);
    // Notes an empty client setting of a code flow in the output record.
    void reportMissingRegistration(SsoOutputRecord* out, const Acquisition& flow);
    // The text the window gave nothing: why, for the caller.
    bool failWindow(SsoOutputRecord* out, const char* operation, const char* emptyText);
    // Why the last window gave nothing when it never opened or ended for a
    // reason of its own; null when the user closed it or it captured nothing.
    virtual const char* windowFailure() const { return nullptr; }
    // Where Office 365 issues tokens; a seam for the tests.
    virtual std::string office365TokenUrl() const;

    // The proxy record of the input record's provider, or an empty one.
    static Tavela::Http::ProxySettings proxyOf(const SsoInputRecord& in);
    // The token endpoint of a stored record; empty when it has none.
    static Tavela::Http::HttpUrl refreshUrl(const std::string& serviceUri, int32_t hostType);
    // POSTs the request with the proxy applied; logs status and sizes only
    // (the HTTP client's trace masks the secrets of the URL, headers and body).
    std::string postForm(const char* operation, Tavela::Http::HttpRequest request,
                         const Tavela::Http::ProxySettings& proxy);
    // POSTs the request as it is, its answer bounded as every sign-on
    // server's answer is.
    std::string postBounded(Tavela::Http::HttpRequest request, int32_t& status, std::string& error);
    // An answer over the bound: refused by the HTTP client as it arrived, or
    // (from a seam) longer than the bound.
    bool tooLarge(const std::string& answer) const { return m_answerOverBound || answerTooLarge(answer); }

    // Set once an answer of this call was cut off for its length.
    bool m_answerOverBound = false;
    std::string m_clientCredential;
    std::string m_clientId;
    std::string m_redirectUri;
    std::string m_resource;
};

class SsoInternalWin : public SsoInternalBase {
public:
    // Both forms register the HTTP services on the first construction.
    SsoInternalWin();
    explicit SsoInternalWin(const SsoInputRecord& in);

    // The sign-in window (sso/window), run modally on the application
    // object's thread (a caller on another thread waits for it): "" when
    // the user closed it, or it could not be shown or was ended for a
    // reason (windowFailure then says why).
    std::string getTokenFromDialog(const SsoInputRecord& in) override;
    std::string getSamlResponseFromDialog(const SsoInputRecord& in) override;
    void copyToBuffer(char* destination, size_t destinationSize, const char* source, size_t sourceLength) override;

protected:
    const char* windowFailure() const override { return m_windowFailure.empty() ? nullptr : m_windowFailure.c_str(); }
    // The browser the window shows; null for one of its own (Qt WebEngine).
    // A seam for benchmarks and tests; a browser given is not owned.
    virtual Tavela::Web::WebBrowser* windowBrowser() { return nullptr; }

private:
    // Runs the window; its end code, with result and login URL filled.
    int runWindow(const SsoInputRecord& in, std::string& result, std::string& idpUri);
    // The same on the calling thread.
    int runWindowHere(const SsoInputRecord& in, std::string& result, std::string& idpUri);

    std::string m_windowFailure;
};

}  // namespace Sso
