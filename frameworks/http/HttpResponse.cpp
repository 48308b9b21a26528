// The plain response and its status check.
#include "HttpResponse.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "AppError.h"
#include "AuthError.h"
#include "HttpJsonResponse.h"

namespace Tavela {
namespace Http {

HttpResponseBase::~HttpResponseBase() = default;

bool HttpResponseBase::isError() const { return status < 200 || status > 299; }

void HttpResponseBase::checkStatus(const std::string& message) const {
    if (status == 401 || status == 403) throw Foundation::AuthError(status, message);
    if (isError()) throw Foundation::AppError(status, errorMessage);
}

const Foundation::FieldList& Empty::schema() {
    static const Foundation::FieldList list;
    return list;
}

int32_t HttpResponseBase::totalCount() const {
    auto it = headers.find("X-Total-Count");
    if (it == headers.end() || it->second.empty()) return -1;
    // The server's text: a malformed value is reported as the layer's own
    // error, never as a standard-library exception on a worker thread.
    const std::string& text = it->second;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        throw Foundation::AppError(22, "Invalid X-Total-Count header: " + text);
    return static_cast<int32_t>(value);
}

}  // namespace Http
}  // namespace Tavela

namespace Tavela {
namespace Foundation {
// Anchors the type information in one unit so it is caught across libraries.
AuthError::~AuthError() = default;
}  // namespace Foundation
}  // namespace Tavela
