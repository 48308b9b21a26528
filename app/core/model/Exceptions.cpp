// The exception family's categories, default texts and display text.
#include "Exceptions.h"

#include <set>

#include "qk/Localisation.h"
#include "tvplatform/tv_err.h"

namespace Core {

const QString kCategoryApplication = QStringLiteral("APPLICATION");
const QString kCategoryArgs = QStringLiteral("ARGS");
const QString kCategoryConfig = QStringLiteral("CONFIG");
const QString kCategoryHttp = QStringLiteral("HTTP");
const QString kCategoryInternal = QStringLiteral("INTERNAL");
const QString kCategoryJson = QStringLiteral("JSON");
const QString kCategoryProperties = QStringLiteral("PROPERTIES");

namespace {

QString tr(const char* text) { return QString::fromStdString(TVLOCAL::format("%s", text)); }

// Fixed when the program starts, before translations are loaded: these keep
// their English text.
const QString kApp1 = tr("An instance of the application is already running.");
const QString kApp2 = tr("Invalid input.");
const QString kApp3 = tr("Failed to parse XML.");
const QString kApp4 =
    tr("This system has reached the maximum number of Zerozoz instances running allowed, probably under multiple user "
       "IDs. Some will have to be closed before this transfer can succeed.");
const QString kHttpDefault = tr("HTTP error");
const QString kInternal1 = tr("Pointer is NULL.");
const QString kInternal2 = tr("Unexpected value found.");
const QString kInternal3 = tr("Not implemented.");
const QString kJson1 = tr("Json parse error.");
const QString kProperties1 = tr("Verification of properties failed.");

QString orDefault(const QString& message, const QString& fallback) { return message.isEmpty() ? fallback : message; }

}  // namespace

QString Exception::toString() const {
    QString text = m_message;
    if (text.isEmpty())
        text = (m_category.isEmpty() ? QString() : m_category + QLatin1Char(' ')) + QStringLiteral("Error");
    if (m_code != 0 && !text.toLower().contains(QLatin1String("code")))
        text += QStringLiteral(" (code %1)").arg(m_code);
    return text;
}

ApplicationException::ApplicationException(int code, const QString& message)
    : Exception(kCategoryApplication, code, message) {
    switch (code) {
    case 1: m_message = orDefault(message, kApp1); break;
    case 2: m_message = orDefault(message, kApp2); break;
    case 3: m_message = orDefault(message, kApp3); break;
    case 4: m_message = orDefault(message, kApp4); break;
    default: break;
    }
}

ArgsException::ArgsException(int code, const QString& message) : Exception(kCategoryArgs, code, message) {
    // Looked up at each construction, so translations apply once loaded.
    if (code == 1) m_message = orDefault(message, tr("Failed to parse application arguments."));
}

ConfigException::ConfigException(int code, const QString& message) : Exception(kCategoryConfig, code, message) {
    if (code == 0) m_message = orDefault(message, tr("Configuration file parsed successfully."));
    if (code == 1) m_message = orDefault(message, tr("Error parsing configuration file."));
}

HttpException::HttpException(int code, const QString& message, const QString& details)
    : Exception(kCategoryHttp, code, orDefault(message, kHttpDefault)), m_details(details) {}

InternalException::InternalException(int code, const QString& message) : Exception(kCategoryInternal, code, message) {
    switch (code) {
    case 1: m_message = orDefault(message, kInternal1); break;
    case 2: m_message = orDefault(message, kInternal2); break;
    case 3: m_message = orDefault(message, kInternal3); break;
    default: break;
    }
}

NotStoredException::NotStoredException(const QString& what, const QString& why)
    : Exception(kCategoryInternal, 0, QStringLiteral("The %1 could not be saved: %2").arg(what, why)) {}

JsonException::JsonException(int code, const QString& message) : Exception(kCategoryJson, code, message) {
    if (code == 1) m_message = orDefault(message, kJson1);
}

PropertiesException::PropertiesException(int code, const QString& message)
    : Exception(kCategoryProperties, code, message) {
    if (code == 1) m_message = orDefault(message, kProperties1);
}

}  // namespace Core

namespace tavelamirra {

bool isRecoverableCurlError(int code) {
    // libcurl codes (CURLcode numbering) a retry cannot mend. 90 (pinned
    // public key mismatch) and 91 (certificate status) are certificate
    // failures like 60 and are not retried either.
    static const std::set<int> kFinal = {1,  3,  4,  9,  35, 41, 43, 48, 49, 53, 54, 58, 59,
                                         60, 62, 64, 66, 67, 71, 72, 74, 76, 84, 90, 91};
    return kFinal.count(code) == 0;
}

bool isRecoverableSocketError(int code) {
    // Windows socket numbers without a name in the runtime's table: the
    // runtime folds their POSIX causes into ENETUNREACH, EHOSTUNREACH and
    // EIO, which are listed too.
    constexpr int kNetDown = 10050;
    constexpr int kNetReset = 10052;
    constexpr int kHostDown = 10064;
    static const std::set<int> kRetry = {TV_EIO,          TV_ENETUNREACH,  TV_ECONNABORTED, TV_ECONNRESET, TV_ETIMEDOUT,
                                         TV_ECONNREFUSED, TV_EHOSTUNREACH, kNetDown,        kNetReset,     kHostDown};
    return kRetry.count(code) != 0;
}

bool isRecoverableEngineError(int code) {
    // The engine's codes (from 45056 on) for invalid parameters, handles and
    // configuration: starting the session again gives the same failure.
    static const std::set<int> kFinal = {0,     45056, 45057, 45058, 45059, 45060, 45061, 45062,
                                         45064, 45065, 45066, 45068, 45070, 45077, 45093, 45094};
    return kFinal.count(code) == 0;
}

}  // namespace tavelamirra

namespace common {

CurlException::CurlException(int code, const QString& message, const QString& detail)
    : Core::HttpException(code, message, detail), m_recoverable(tavelamirra::isRecoverableCurlError(code)) {}

}  // namespace common
