// Composition of the exception text and ownership of the cause chain.
#include "Exception.h"

#include <ostream>
#include <sstream>

namespace Tavela {

namespace {

std::string LineName(int line) {
    std::ostringstream os;
    os << "@" << line;
    return os.str();
}

}  // namespace

Exception::Exception(int code, const char* /*function*/, const char* /*file*/, int line, const std::string& reason)
    : m_code(code), m_name(LineName(line)), m_reason(reason), m_cause(nullptr) {
    Compose();
}

Exception::Exception(int code, const char* /*function*/, const char* /*file*/, int line, const std::string& reason,
                     Exception* cause)
    : m_code(code), m_name(LineName(line)), m_reason(reason), m_cause(cause) {
    try {
        Compose();
    } catch (...) {
        delete m_cause;  // ownership was handed over; do not leak it on a failed compose
        throw;
    }
}

Exception::Exception(int code, const char* /*function*/, const char* /*file*/, int line, const std::string& reason,
                     const Exception& cause)
    : m_code(code), m_name(LineName(line)), m_reason(reason), m_cause(new Exception(cause)) {
    try {
        Compose();
    } catch (...) {
        delete m_cause;
        throw;
    }
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      m_code(other.m_code),
      m_name(other.m_name),
      m_reason(other.m_reason),
      m_cause(other.m_cause ? new Exception(*other.m_cause) : nullptr) {
    try {
        Compose();
    } catch (...) {
        delete m_cause;
        throw;
    }
}

Exception& Exception::operator=(const Exception& other) {
    if (this == &other) return *this;
    Exception* cause = other.m_cause ? new Exception(*other.m_cause) : nullptr;
    delete m_cause;
    m_cause = cause;
    m_code = other.m_code;
    m_name = other.m_name;
    m_reason = other.m_reason;
    Compose();
    return *this;
}

Exception::~Exception() { delete m_cause; }

const char* Exception::what() const noexcept { return m_text.c_str(); }

void Exception::Compose() {
    std::string text = "err=" + std::to_string(m_code) + ",name=" + m_name + ",reason=" + m_reason;
    if (m_cause) text += ",cause=[" + std::string(m_cause->what()) + "]";
    m_text.swap(text);
}

std::ostream& operator<<(std::ostream& os, const Exception& e) { return os << "[" << e.what() << "]"; }

namespace Json {

Exception::Exception(int code, const char* function, const char* file, int line, const std::string& reason)
    : Tavela::Exception(code, function, file, line, reason) {}

}  // namespace Json
}  // namespace Tavela
