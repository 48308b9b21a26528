// tavelamirra::SyncError: the error value of the sync side: a Qk::Core::Error
// (code and message) that also names the account, host and context of the
// failure, says whether a session may keep running after it, carries the
// application exception that caused it, and has a sync error type whose
// user-facing text is fixed. This is the part the application core uses
// (the free-disk-space watch and the event routing); the sync management
// adds the rest beside it.
//
// Thread rule: a plain value; copies may live on any thread.
#pragma once

#include <QMetaType>
#include <QString>

#include "Exceptions.h"
#include "qk/Error.h"

namespace tavelamirra {

class SyncError : public Qk::Core::Error {
public:
    // The sync error types the core names.
    enum Type {
        NoError = 0,
        InvalidParameters = 93000,
        ConnectionFailed = 93001,
        SendFailed = 93005,
        EngineError = 93006,
        SessionError = 93009,
        SessionStartFailed = 93010,
        AuthenticationFailed = 93011,
        ConfigureFailed = 93013,
        StartFailed = 93014,
        StopFailed = 93015,
        LowDiskSpace = 93017,
    };

    // Everything empty, type 0, not recoverable; logs nothing.
    SyncError();
    // With a type other than 0 the value's text is logged at error level.
    SyncError(int type, const QString& message, int code, const QString& account, const QString& host,
              const QString& context, bool recoverable);
    SyncError(int type, const Core::Exception& exception, const QString& account, const QString& host,
              const QString& context, bool recoverable);
    SyncError(const SyncError&) = default;
    SyncError& operator=(const SyncError&) = default;
    ~SyncError() override;

    int type() const { return m_type; }
    bool isRecoverable() const { return m_recoverable; }
    QString account() const { return m_account; }
    QString host() const { return m_host; }
    QString context() const { return m_context; }
    Core::Exception exception() const { return m_exception; }
    void setAccount(const QString& account) { m_account = account; }
    void setHost(const QString& host) { m_host = host; }
    void setRecoverable(bool recoverable) { m_recoverable = recoverable; }
    void setContext(const QString& context) { m_context = context; }

    // The fixed text of this error's type.
    QString typeText() const;
    // The fixed text of any type: "Sync error" (with a warning) for a type
    // without one.
    static QString typeText(int type);

    // The type's text, then ": message", " (code N)" and " [context]" for
    // the parts that are set.
    QString toString() const override;
    // The log form.
    QString describe() const;

private:
    void logCreated() const;

    QString m_account;
    QString m_context;
    Core::Exception m_exception{QString(), 0, QString()};
    QString m_host;
    bool m_recoverable = false;
    int m_type = 0;
};

}  // namespace tavelamirra

Q_DECLARE_METATYPE(tavelamirra::SyncError)
