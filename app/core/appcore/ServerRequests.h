// The program's own HTTP requests to servers: a request built with the
// program's user agent, a JSON or XML exchange on the blocking client whose
// every failure becomes one exception of the application's family, the
// search for error objects inside JSON answers, and the hand-over of the
// HTTP proxy settings to the client layer.
//
// Exceptions, by case:
//   verb code other than 0 (GET), 1 (POST), 2 (PUT): Core::HttpException -1
//       "Unsupported HTTP Method N", before anything is sent;
//   no HTTP status at all: common::CurlException 0 with the client's error
//       text, the answer body as its details;
//   status outside 200..299: Core::HttpException with the status, the
//       client's error text and the body;
//   a JSON answer that does not parse: Core::JsonException 1;
//   an error object in a JSON answer: Core::ApplicationException with its
//       "code" and "user_message";
//   an empty XML answer: Core::ApplicationException with the status and
//       "processXmlRequest: empty response";
//   an XML answer holding an "error_message" element:
//       Core::ApplicationException with the status and
//       "processXmlRequest error: " followed by the body.
// Messages carry what the server answered, never the request's credentials.
//
// Thread rule: every function may run on any thread; the request functions
// block until the client layer has an answer.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>

#include "HttpRequest.h"
#include "qk/QkHttpClient.h"

namespace Core {

class Account;
class AccountProperties;

// Verb codes of the request functions.
enum RequestVerb { VerbGet = 0, VerbPost = 1, VerbPut = 2 };

using RequestHeaders = QMap<QString, QString>;

// The client layer's request for the description, with "User-Agent" set to
// the application's user agent when it has one.
Tavela::Http::HttpRequest createHttpContext(Qk::Net::Http::HttpContext context);
// The context of a request to url for the account. The address may come from
// the server (a discovery entry), so the account's user, password and sign-on
// token go along only where the one origin rule allows; otherwise they are
// withheld, and that is logged.
Qk::Net::Http::HttpContext accountHttpContext(const AccountProperties& account, const QString& url);

// The parsed JSON object of a successful answer ("Content-Type" and
// "Accept" are "application/json").
QVariantMap processJsonRequest(const QString& user, const QString& password, const QString& token, const QUrl& url,
                               int verb, const QByteArray& body, const QString& accessKey);

// The text of a successful answer.
QString processXmlRequest(const QString& user, const QString& password, const QString& token, const QUrl& url, int verb,
                          const QByteArray& body, const RequestHeaders& headers);

// processXmlRequest with the account's user (as shown), password and
// refreshed sign-on token, when url is the account's own origin or an
// allowed https host; to any other address the request goes without them
// and the refusal is logged.
QString processAccountXmlRequest(const std::shared_ptr<Account>& account, const QUrl& url, int verb,
                                 const QByteArray& body, const RequestHeaders& headers);

// Throws for the first error object: the answer's "error", then for each
// "transfer_specs" entry its "error" and its "transfer_spec"'s "error",
// then each "paths" entry's "error".
void checkResponseErrors(const QVariantMap& answer);

// Returns for a null value; otherwise logs the error (the first element of
// a list) and throws Core::ApplicationException with its "code" and
// "user_message".
void throwResponseError(const QVariant& error);

// Hands "proxy.http.use", ".host", ".port", ".user" and ".password" to the
// client layer's process-wide proxy.
void configureHttpProxy();

// Sets "User-Agent" to the application's user agent when it has one.
void setUserAgentHeader(Tavela::Http::HttpRequest& request);

}  // namespace Core
