// The typed answer: the plain response with its JSON body read into one
// record (an object body) or a list of records (an array body) of a record
// type of the attribute binding, and the server's message folded into the
// error text of failed answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "AppError.h"
#include "Attribute.h"
#include "HttpResponse.h"
#include "HttpTrace.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Http {

// The record of answers that carry no content: it binds no JSON field, so
// any body is accepted.
struct Empty {
    TAVELA_JSON_RECORD(Empty)
};

// Records whose content can mark an answer with a good status as failed (a
// server error carried inside the body) specialise this, beside the record.
template <class T>
struct RecordFailure {
    static bool failed(const T&) { return false; }
};

template <class T>
class HttpJsonResponse : public HttpResponseBase {
public:
    HttpJsonResponse() = default;
    explicit HttpJsonResponse(const HttpResponseBase& plain) : HttpResponseBase(plain) {}
    ~HttpJsonResponse() override {
        items.clear();
        item.reset();
    }

    // Reads the body. 413 is refused before the body is looked at (AppError
    // 22); a body that is not JSON is an AppError 28706 when T binds JSON
    // fields (its text names the status when the status failed) and is
    // accepted otherwise; an empty body reads as nothing.
    void parse();

    // The status test, or the record's own failure when the record is there.
    bool isError() const override { return HttpResponseBase::isError() || (item && RecordFailure<T>::failed(*item)); }

    // "Response has json parse error. request[<url>] code[<status>] body[<body>]"
    std::string describeParseError() const { return describeParseError(body); }

    // "The server answered with HTTP status <status>. request[<url>]"
    std::string describeFailedStatus() const {
        return "The server answered with HTTP status " + std::to_string(status) + ". request[" +
               request.url().toString() + "]";
    }

    std::shared_ptr<T> item;
    std::vector<std::shared_ptr<T>> items;

private:
    std::string describeParseError(const std::string& shownBody) const {
        return "Response has json parse error. request[" + request.url().toString() + "] code[" +
               std::to_string(status) + "] body[" + shownBody + "]";
    }
};

template <class T>
void HttpJsonResponse<T>::parse() {
    if (status == 413) throw Foundation::AppError(22, "The request you submitted was too big.");
    if (body.empty()) return;

    rapidjson::Document doc;
    doc.Parse(body.data(), body.size());
    if (doc.HasParseError()) {
        // A failed status with a page that is no JSON (a proxy's or a
        // server's error page) is the status's failure: the user is told
        // the status, not that a parser failed; the page goes to the log.
        const bool failedStatus = status > 0 && HttpResponseBase::isError();
        std::string text = failedStatus ? describeFailedStatus() : describeParseError();
        // The log line gets the body with its secret values masked; the
        // error keeps the text as it came.
        tv_log_err("%s", describeParseError(detail::maskSecrets(body)).c_str());
        if (Foundation::SerializationRegistry::hasJsonAttributes<T>()) throw Foundation::AppError(TV_EBADTOKEN, text);
        return;
    }

    if (doc.IsObject()) {
        item = Foundation::SerializationRegistry::readPolymorphic<T>(doc);
    } else if (doc.IsArray()) {
        // One read for the whole listing: its records share one read context
        // and one pool for their undeclared members.
        items = Foundation::readPolymorphicList<T>(doc);
    }

    if (errorMessage.empty() && isError() && doc.IsObject()) {
        // Members that are not texts contribute nothing.
        auto message = doc.FindMember("message");
        if (message != doc.MemberEnd() && message->value.IsString())
            errorMessage += std::string(message->value.GetString(), message->value.GetStringLength()) + " ";
        // A node's error record: {"error": {"code", "user_message", ...}}.
        auto record = doc.FindMember("error");
        if (errorMessage.empty() && record != doc.MemberEnd() && record->value.IsObject()) {
            auto user = record->value.FindMember("user_message");
            if (user != record->value.MemberEnd() && user->value.IsString() && user->value.GetStringLength() > 0)
                errorMessage.assign(user->value.GetString(), user->value.GetStringLength());
        }
        auto requestId = doc.FindMember("request_id");
        if (requestId != doc.MemberEnd() && requestId->value.IsString())
            errorMessage +=
                "Request id: " + std::string(requestId->value.GetString(), requestId->value.GetStringLength());
    }
}

}  // namespace Http
}  // namespace Tavela

TAVELA_STRUCT_NAME(Tavela::Http::Empty)
