// The answer of one HTTP exchange: a copy of the request, the status (0 when
// no answer arrived), an error text, the answer's headers and its body, with
// the status check that callers use to turn statuses into exceptions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "HttpRequest.h"

namespace Tavela {
namespace Http {

class HttpResponseBase {
public:
    HttpResponseBase() = default;
    explicit HttpResponseBase(const HttpRequest& req) : request(req) {}
    HttpResponseBase(const HttpResponseBase&) = default;
    HttpResponseBase& operator=(const HttpResponseBase&) = default;
    HttpResponseBase(HttpResponseBase&&) = default;
    HttpResponseBase& operator=(HttpResponseBase&&) = default;
    virtual ~HttpResponseBase();

    // True when the status is outside 200..299.
    virtual bool isError() const;
    // 401 and 403: AuthError with the status and message. Otherwise, when
    // isError: AppError with the status and errorMessage.
    virtual void checkStatus(const std::string& message = std::string()) const;

    // "X-Total-Count" as a number; -1 when absent or empty. A value that is
    // not a 32-bit decimal number is an AppError 22.
    int32_t totalCount() const;

    HttpRequest request;
    int32_t status = 0;
    std::string errorMessage;
    std::map<std::string, std::string> headers;
    std::string body;
};

}  // namespace Http
}  // namespace Tavela
