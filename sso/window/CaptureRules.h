// What the sign-in window captures, decided on parsed URLs: the SAML login
// URL and the SAML response posted to the server's callback (package
// exchange, Shares), the authorization code at the redirect URI (Files,
// Office 365) and the token answer in the redirect's fragment (Shares2).
// Hosts, ports and paths are compared as parsed components, never as
// substrings, and a code counts only with the state the sign-in started
// with, so a page cannot hand the window a value of its own choosing.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <string>

namespace Sso::Window {

// Same scheme, host (without regard to case) and port (the scheme's default
// where none is named).
bool sameOrigin(const QUrl& a, const QUrl& b);
// Same origin and the same path.
bool sameEndpoint(const QUrl& a, const QUrl& b);
// The redirect URI, with or without a final slash on its path.
bool isRedirectTarget(const QUrl& url, const QUrl& redirect);

// A package-exchange login page ".../tavela/crateo/auth/saml/login?id=" on
// the server's own origin.
bool isSamlLogin(const QUrl& url, const QUrl& server);
// The server's SAML callback ".../auth/saml/callback" on its own origin.
bool isSamlCallback(const QUrl& url, const QUrl& server);
// The SAMLResponse field of a form body, its %XX escapes decoded once (a
// '+' stays a '+', as base64 needs); "" when there is none.
std::string samlResponseOf(const QByteArray& body);

// The code of a Files redirect "<redirect>?code=C&scope=...&state=S": C
// when the URL is the redirect URI, carries a scope and the expected state;
// "" otherwise.
std::string filesCode(const QUrl& url, const QUrl& redirect, const QString& state);
// The code of an Office 365 redirect "<redirect>/?code=C&session_state=..&
// state=S" (the redirect URI with or without its final slash); "" otherwise.
std::string office365Code(const QUrl& url, const QUrl& redirect, const QString& state);
// A redirect that carries a code the sign-in does not take for its state
// (another one, or none): the URL is the redirect URI of a Files sign-in
// (office365 false) or of an Office 365 one, with a "code", and its state
// is not the expected one.
bool refusedForState(const QUrl& url, const QUrl& redirect, const QString& state, bool office365);
// The code in a form body that an Office 365 redirect posts (its text
// decoded twice holds "?code=C&...&state=S"); "" otherwise.
std::string office365PostedCode(const QByteArray& body, const QString& state);
// The token answer of a Shares2 redirect "<redirect>#access_token=..." as a
// JSON object; "" when the URL is not the redirect URI or has no token.
// Without a redirect URI (empty), any URL on the server's origin counts.
std::string shares2Token(const QUrl& url, const QUrl& redirect, const QUrl& server);

// key=value pairs of a fragment as one JSON object, in their order: each
// match of the regular expression ([\w+%]+)=([^&]*) a string member, "expires_in" a number when
// its value is all digits. Built with the JSON writer, so no value can add
// members of its own.
std::string fragmentToJson(const std::string& text);

}  // namespace Sso::Window
