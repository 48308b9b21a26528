// The application error of authentication refusals (HTTP 401 and 403): an
// AppError whose code is the status, carrying the failing account's id.
// A handler for AppError also catches it.
#pragma once

#include <string>

#include "AppError.h"

namespace Tavela {
namespace Foundation {

class AuthError : public AppError {
public:
    // The text is the message; the status checks pass the account id there,
    // so it is kept as the account id too.
    AuthError(int code, const std::string& message) : AppError(code, message), m_accountId(message) {}
    AuthError(int code, const std::string& accountId, const std::string& message)
        : AppError(code, message), m_accountId(accountId) {}
    ~AuthError() override;

    const std::string& accountId() const noexcept { return m_accountId; }

private:
    std::string m_accountId;
};

}  // namespace Foundation
}  // namespace Tavela
