// The application error of the foundation framework and the layers above it:
// a numeric code (0 when there is no particular reason, 22 for invalid use,
// a runtime code or an HTTP status) and a plain message returned by what().
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Tavela {
namespace Foundation {

class AppError : public std::runtime_error {
public:
    AppError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    AppError(const AppError& other) = default;
    AppError& operator=(const AppError& other) = default;
    ~AppError() override;

    int code() const noexcept { return m_code; }

private:
    int32_t m_code;
};

}  // namespace Foundation
}  // namespace Tavela
