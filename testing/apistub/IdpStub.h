// Test-side driver of the identity-provider routes of the API stand-in
// (apistub.py, command "idp"): SAML login pages that post their response to
// the server's callback, token endpoints that check what a client sends
// (grant type, assertion, Basic credential, form pairs, PKCE verifier), the
// code-flow authorize endpoint that redirects with a code and the caller's
// state, the fragment flow, and the signed-in user endpoints. The stand-in
// also serves as forward proxy, so a browser or client set to use it reaches
// any host name it was given; a dead host answers nothing.
#pragma once

#include <string>
#include <vector>

#include "ApiStub.h"

namespace Tavela::Testing {

class IdpStub {
public:
    explicit IdpStub(bool tls = false, const std::vector<std::string>& names = {});

    ApiStub& stub() { return m_stub; }
    int port() const { return m_stub.port(); }

    // GET path: a page that posts SAMLResponse=saml and RelayState=relay to
    // callback (absolute URL) once it loads.
    void samlLogin(const std::string& path, const std::string& callback, const std::string& saml,
                   const std::string& relay, const std::string& title = "Sign in");
    // POST path: answer when grant_type is the SAML bearer grant and the
    // assertion equals assertion; 400 otherwise.
    void samlToken(const std::string& path, const std::string& assertion, const std::string& answer);
    // GET path (or method path): 302 to
    // redirect?code=CODE&scope=user:all&state=<echo>, or with office365 to
    // redirect/?code=CODE&session_state=S&state=<echo>; the state and the
    // challenge are read from the request's query.
    void authorize(const std::string& path, const std::string& redirect, const std::string& code,
                   bool office365 = false, const std::string& method = "GET");
    // POST path: answer when the form's grant type, code, client_id,
    // redirect_uri and PKCE verifier (against the authorize request's
    // challenge) hold, and the Basic credential when basic is not empty.
    void codeToken(const std::string& path, const std::string& code, const std::string& clientId,
                   const std::string& redirectUri, const std::string& basic, const std::string& answer);
    // GET path (or method path): 302 to redirect#fragment.
    void fragment(const std::string& path, const std::string& redirect, const std::string& fragment,
                  const std::string& method = "GET");
    // POST path: the refresh-token grant of a provider that rotates refresh
    // tokens: only the current one (first, then the last one given out) is
    // taken; the n-th grant answers access token "a<n>" and refresh token
    // "r<n>"; any other refresh token is refused with 400 invalid_grant.
    // held: a grant rotates the token when it arrives and is answered only
    // after stub().release().
    void rotatingRefresh(const std::string& path, const std::string& first, bool held = false);
    // GET path: body when "Authorization: Bearer token", 401 otherwise.
    void user(const std::string& path, const std::string& token, const std::string& body);
    // Requests for host through the proxy are dropped unanswered.
    void deadHost(const std::string& host);

private:
    void install(const std::string& method, const std::string& path, const std::string& kind,
                 const std::vector<std::pair<std::string, std::string>>& fields);

    ApiStub m_stub;
};

}  // namespace Tavela::Testing
