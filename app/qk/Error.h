// Qk::Core::Error: the result value of the Qt layer's stores and key chain,
// an integer code (0 success) and a message. Building a value with a
// non-zero code writes its text to the category logger: at error level when
// asked, otherwise at debug level (which the logger's threshold drops unless
// debug logging is on).
//
// Thread rule: a plain value; copies may live on any thread.
#pragma once

#include <QString>

namespace Qk {
namespace Core {

class Error {
public:
    Error() = default;
    Error(const QString& message, int code, bool logAsError = true);
    Error(int code, const QString& message, bool logAsError = true);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    virtual ~Error();

    // "Error[message=%1 code=%2]".
    virtual QString toString() const;

    int code() const { return m_code; }
    QString message() const { return m_message; }
    void setCode(int code) { m_code = code; }

    bool operator==(int code) const { return m_code == code; }
    bool operator!=(int code) const { return m_code != code; }

private:
    void logIfFailed(bool logAsError) const;

    int m_code = 0;
    QString m_message;
};

}  // namespace Core
}  // namespace Qk
