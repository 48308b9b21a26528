// The application's exception family: plain copyable values with a category,
// a code and a message (the category's default text when none is given),
// thrown by value and caught by their type or by Core::Exception. The HTTP
// transport's common::CurlException adds whether its libcurl code is worth
// retrying.
#pragma once

#include <QString>

namespace Core {

class Exception {
public:
    Exception(const QString& category, int code, const QString& message)
        : m_category(category), m_code(code), m_message(message) {}

    QString category() const { return m_category; }
    int code() const { return m_code; }
    QString message() const { return m_message; }
    // The message (or "<category> Error" when it is empty) with " (code N)"
    // appended unless the code is 0 or the text already mentions a code.
    QString toString() const;

protected:
    QString m_category;
    int m_code;
    QString m_message;
};

class ApplicationException : public Exception {
public:
    ApplicationException(int code, const QString& message);
};

class ArgsException : public Exception {
public:
    ArgsException(int code, const QString& message);
};

class ConfigException : public Exception {
public:
    ConfigException(int code, const QString& message);
};

class HttpException : public Exception {
public:
    HttpException(int code, const QString& message, const QString& details);
    QString details() const { return m_details; }

protected:
    QString m_details;
};

class InternalException : public Exception {
public:
    InternalException(int code, const QString& message);
};

// A change that could not be written to the data file (a full disk, say):
// the thrower kept none of it. The message is "The <what> could not be
// saved: <why>", the one text every caller is told such a failure with.
class NotStoredException : public Exception {
public:
    NotStoredException(const QString& what, const QString& why);
};

class JsonException : public Exception {
public:
    JsonException(int code, const QString& message);
};

class PropertiesException : public Exception {
public:
    PropertiesException(int code, const QString& message);
};

// Category names.
extern const QString kCategoryApplication;
extern const QString kCategoryArgs;
extern const QString kCategoryConfig;
extern const QString kCategoryHttp;
extern const QString kCategoryInternal;
extern const QString kCategoryJson;
extern const QString kCategoryProperties;

}  // namespace Core

namespace tavelamirra {

// Whether a libcurl result code is worth retrying: false for the codes of
// failures a retry cannot mend (bad URL, TLS and certificate trouble, login
// refused, ...), true for every other value, 0 and negatives included.
bool isRecoverableCurlError(int code);
// Whether a failure of the runtime's sockets and feeds (a tv_err_t) is
// worth retrying: a lost or refused connection, a network or host that is
// down or unreachable, a time-out and the runtime's EIO; false for all
// others, 0 and negatives included.
bool isRecoverableSocketError(int code);
// Whether a sync engine error code leaves the session worth running: false
// for 0 and for the engine's codes of bad parameters, instances and
// configuration; true for every other value, negatives included.
bool isRecoverableEngineError(int code);

}  // namespace tavelamirra

namespace common {

// A request that failed below HTTP (no status): code is the libcurl code.
class CurlException : public Core::HttpException {
public:
    CurlException(int code, const QString& message, const QString& detail);
    bool isRecoverable() const { return m_recoverable; }

private:
    bool m_recoverable;
};

}  // namespace common
