// The exception type of the class layers: a code, the line it was thrown
// from, a reason and an optional owned cause, composed into one text that
// what() returns. Tavela::Json::Exception is the same type under the JSON
// tree's own name, so a handler for Tavela::Exception catches both.
#pragma once

#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

namespace Tavela {

class Exception : public std::exception {
public:
    // The function and file names are taken so throw sites can pass
    // __func__/__FILE__ uniformly; only the line is kept (as the name).
    Exception(int code, const char* function, const char* file, int line, const std::string& reason);
    // Takes ownership of cause, which may be null.
    Exception(int code, const char* function, const char* file, int line, const std::string& reason, Exception* cause);
    // Keeps a copy of cause.
    Exception(int code, const char* function, const char* file, int line, const std::string& reason,
              const Exception& cause);
    // Copies code, name and reason and deep-copies the cause chain; each
    // copied cause is a plain Tavela::Exception.
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    const char* what() const noexcept override;

    int Code() const { return m_code; }
    const std::string& Reason() const { return m_reason; }
    // The owned cause, or null.
    const Exception* Cause() const { return m_cause.get(); }

private:
    void Compose();

    int m_code;
    std::string m_name;
    std::string m_reason;
    std::string m_text;
    std::unique_ptr<Exception> m_cause;
};

// Writes "[" + what() + "]".
std::ostream& operator<<(std::ostream& os, const Exception& e);

namespace Json {

class Exception : public Tavela::Exception {
public:
    Exception(int code, const char* function, const char* file, int line, const std::string& reason);
    Exception(const Exception& other) = default;
    ~Exception() override = default;
};

}  // namespace Json
}  // namespace Tavela
