// Core::SsoAdapterWin: the process's sign-on adapter over the sign-on
// library "liblogonview.so", loaded at construction from the program folder
// (Tav::Core::Utils::programFolder) by its absolute path only, never by a
// bare name that the system would search for. It reaches the library only
// through seven exports (sso_records.h). When the file is missing, is not a
// loadable library, the program folder is not absolute, or any of the seven
// exports is missing, the library is let go at once and the adapter stays
// unbound: every operation answers empty or false and calls nothing.
//
// Tokens are kept per account id. The record exports also get the account's
// name from the account manager (null when it knows none), the main data
// file and log file of the application, the log level, the proxy provider
// registered in the service container, and the provider constants of the
// host type, which come from the settings (empty ones pass as null):
//   2 (Files)       "sso.files.clientCredential", "sso.files.clientId",
//                   "sso.files.redirectUri";
//   3 (Office 365)  "sso.hostType3.clientId", "sso.hostType3.redirectUri",
//                   "sso.hostType3.resource".
// The constants and the tokens are never logged; every buffer that held a
// result is cleared before it is freed.
//
// Thread rule: any thread may call; a call runs on the caller's thread and
// may block while the library's sign-in window is open. The binding is
// written only by the constructor.
#pragma once

#include <QString>

#include "SsoAdapter.h"
#include "sso_records.h"
#include "tvplatform/tv_dll.h"

namespace Core {

class SsoAdapterWin : public SsoAdapter {
    Q_OBJECT
public:
    static const QString kLibraryFileName;  // "liblogonview.so"
    // Access tokens of several kilobytes are common: the buffer takes any
    // token the library gives out.
    static constexpr int kTokenBufferSize = SSO_MAX_ANSWER_BYTES + 1;
    static constexpr int kUserNameBufferSize = 512;
    static constexpr int kErrorBufferSize = 2024;

    // The provider constants' settings.
    static const QString kFilesClientCredentialKey;
    static const QString kFilesClientIdKey;
    static const QString kFilesRedirectUriKey;
    static const QString kOffice365ClientIdKey;
    static const QString kOffice365RedirectUriKey;
    static const QString kOffice365ResourceKey;

    // Binds the library of the program folder.
    SsoAdapterWin();
    ~SsoAdapterWin() override;
    SsoAdapterWin(const SsoAdapterWin&) = delete;
    SsoAdapterWin& operator=(const SsoAdapterWin&) = delete;

    QString getToken(const QString& serverUrl, int hostType, const QString& accountId) override;
    // The server URL and host type fields stay empty; the host type only
    // chooses the provider constants.
    QString refreshToken(const QString& accountId, int hostType, bool showWindow) override;
    // Passes even an empty id on.
    void deleteToken(const QString& accountId) override;
    // False without a call for an empty id.
    bool accountExists(const QString& accountId) override;
    // Empty without a call for an empty id.
    QString authenticatedUserName(const QString& accountId, int hostType) override;
    // Passes even empty ids on; true when the library was called.
    bool renameAccount(const QString& oldAccountId, const QString& newAccountId) override;
    // False without a call for an empty id.
    bool isTokenExpired(const QString& accountId) override;

    // Kept per thread: each caller reads its own call's reason.
    QString lastRefusal() const override;

    bool isBound() const { return m_library.handle != nullptr; }
    // The absolute path the library was looked for at; empty when the
    // program folder was not absolute.
    QString libraryPath() const { return m_libraryPath; }

private:
    void bind();
    QString callRecordExport(SsoRecordExport entry, const QString& accountId, const QString* serverUrl, int hostType,
                             bool showWindow, int resultSize);

    tv_lib m_library;
    QString m_libraryPath;
    SsoRecordExport m_getToken = nullptr;
    SsoRecordExport m_refreshToken = nullptr;
    SsoDeleteExport m_deleteToken = nullptr;
    SsoQueryExport m_accountExists = nullptr;
    SsoRecordExport m_userName = nullptr;
    SsoRenameExport m_renameAccount = nullptr;
    SsoQueryExport m_tokenExpired = nullptr;
};

}  // namespace Core
