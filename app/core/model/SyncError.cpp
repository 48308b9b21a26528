// tavelamirra::SyncError (see SyncError.h).
#include "SyncError.h"

#include "CoreServices.h"
#include "qk/Localisation.h"

namespace tavelamirra {

namespace {

struct TypeText {
    int type;
    const char* text;
};

// The English texts are the lookup keys of the localised messages.
const TypeText kTypeTexts[] = {
    {0, "No error"},
    {93000, "Invalid Sync parameters"},
    {93001, "Connection failed"},
    {93002, "Error communicating with server"},
    {93003, "Your username or password is incorrect"},
    {93004, "No remote directories selected"},
    {93005, "Failed to send data"},
    {93006, "Sync engine error"},
    {93007, "Remote path is not a directory"},
    {93008, "Permission denied to sync with remote folder"},
    {93009, "Sync session error"},
    {93010, "Sync session failed to start"},
    {93011, "Authentication failed"},
    {93012, "Failed to initialize the Sync module"},
    {93013, "Failed to configure Sync session"},
    {93014, "Failed to start Sync session"},
    {93015, "Failed to stop Sync session"},
    {93016, "Waiting for previous Sync session to end"},
    {93017, "Sync tasks stopped. You are running very low on disk space."},
};

QString lookup(const char* key) { return QString::fromStdString(TVLOCAL::localisation_table_instance().lookup(key)); }

}  // namespace

SyncError::SyncError() = default;

SyncError::SyncError(int type, const QString& message, int code, const QString& account, const QString& host,
                     const QString& context, bool recoverable)
    : Qk::Core::Error(message, code, false),
      m_account(account),
      m_context(context),
      m_host(host),
      m_recoverable(recoverable),
      m_type(type) {
    if (m_type != 0) logCreated();
}

SyncError::SyncError(int type, const Core::Exception& exception, const QString& account, const QString& host,
                     const QString& context, bool recoverable)
    : Qk::Core::Error(exception.message(), exception.code(), false),
      m_account(account),
      m_context(context),
      m_exception(exception),
      m_host(host),
      m_recoverable(recoverable),
      m_type(type) {
    logCreated();
}

SyncError::~SyncError() = default;

void SyncError::logCreated() const {
    Core::logError(toString());
    if (Core::isDebugLogging()) Core::logDebug(describe());
}

QString SyncError::typeText() const { return typeText(m_type); }

QString SyncError::typeText(int type) {
    for (const TypeText& t : kTypeTexts)
        if (t.type == type) {
            const QString text = lookup(t.text);
            return text.isEmpty() ? QString::fromUtf8(t.text) : text;
        }
    Core::logWarning(QStringLiteral("Unhandled SyncError Type %1").arg(type));
    return QStringLiteral("Sync error");
}

QString SyncError::toString() const {
    QString text = typeText();
    if (!message().isEmpty()) text += QStringLiteral(": %1").arg(message());
    if (code() != 0) text += QStringLiteral(" (%1 %2)").arg(lookup("code")).arg(code());
    if (!m_context.isEmpty()) text += QStringLiteral(" [%1]").arg(m_context);
    return text;
}

QString SyncError::describe() const {
    return QStringLiteral(
               "SyncError[account=%1 host=%2 context=%3 type=%4 recoverable=%5 message=%6 code=%7 "
               "exception=%8")
        .arg(m_account, m_host, m_context, typeText(), m_recoverable ? QStringLiteral("1") : QStringLiteral("0"),
             message(), QString::number(code()), m_exception.message());
}

}  // namespace tavelamirra
