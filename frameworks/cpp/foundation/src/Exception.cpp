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

std::unique_ptr<Exception> CopyOf(const Exception* cause) {
    return cause ? std::make_unique<Exception>(*cause) : nullptr;
}

}  // namespace

Exception::Exception(int code, const char* /*function*/, const char* /*file*/, int line, const std::string& reason)
    : m_code(code), m_name(LineName(line)), m_reason(reason) {
    Compose();
}

// A cause handed over is owned from the start, so a failed compose frees it.
Exception::Exception(int code, const char* /*function*/, const char* /*file*/, int line, const std::string& reason,
                     Exception* cause)
    : m_code(code), m_name(LineName(line)), m_reason(reason), m_cause(cause) {
    Compose();
}

Exception::Exception(int code, const char* /*function*/, const char* /*file*/, int line, const std::string& reason,
                     const Exception& cause)
    : m_code(code), m_name(LineName(line)), m_reason(reason), m_cause(CopyOf(&cause)) {
    Compose();
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      m_code(other.m_code),
      m_name(other.m_name),
      m_reason(other.m_reason),
      m_cause(CopyOf(other.m_cause.get())) {
    Compose();
}

Exception& Exception::operator=(const Exception& other) {
    if (this == &other) return *this;
    // Copied whole first: a failed copy leaves this exception as it was, and
    // other may be part of the chain this one is about to drop.
    Exception copy(other);
    m_code = copy.m_code;
    m_name.swap(copy.m_name);
    m_reason.swap(copy.m_reason);
    m_text.swap(copy.m_text);
    m_cause = std::move(copy.m_cause);
    return *this;
}

Exception::~Exception() = default;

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
