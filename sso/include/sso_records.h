/* The two records that cross the boundary of the sign-on library, and the
 * types of its nine exports (the desktop program looks up seven of them).
 *
 * The program and the library are built apart, so both include this header
 * and the layout below is binding: fields in this order, natural alignment,
 * texts as pointers to NUL-terminated UTF-8 owned by the caller and valid
 * for the call only, NULL where a value is not given. The static assertions
 * pin the offsets and sizes of the 64-bit and the 32-bit build.
 *
 * Plain C (C11 or C++). */
#ifndef SSO_RECORDS_H
#define SSO_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of server (the hostType field). */
enum { SSO_HOST_CRATEO = 1, SSO_HOST_FILES = 2, SSO_HOST_OFFICE365 = 3, SSO_HOST_SHARES = 4, SSO_HOST_SHARES2 = 6 };

/* The largest answer of a sign-on server the library takes, in bytes: no
 * token or user name it gives out is longer, so a result buffer of this
 * size and one more byte (for the NUL) holds any of them. */
#define SSO_MAX_ANSWER_BYTES (1024u * 1024u)

/* Error codes the library writes into SsoOutputRecord.errorCode. */
enum { SSO_ERR_RANGE = 122, SSO_ERR_INVAL = 22, SSO_ERR_IO = 31 };

/* Filled by the caller, only read by the library. */
typedef struct SsoInputRecord {
    const char* accountId;        /* key of the account's stored token; required */
    const char* displayName;      /* shown in the sign-in window's title; NULL shows accountId */
    const char* serverUrl;        /* the server's base URL */
    int32_t hostType;             /* SSO_HOST_* */
    const char* tokenDbPath;      /* the caller's main data file; the token store lies beside it */
    const char* logPath;          /* the caller's log file; NULL leaves logging as it is */
    int32_t logLevel;             /* non-zero also switches debug lines on */
    uint8_t showUI;               /* 1: a refresh may fall back to the sign-in window */
    const char* clientCredential; /* Base64 OAuth client id and secret (Files); NULL as empty */
    const char* clientId;         /* OAuth client identifier; NULL as empty */
    const char* redirectUri;      /* OAuth redirect URI; NULL as empty */
    const char* resource;         /* OAuth resource identifier (Office 365); NULL as empty */
    void* proxyProvider;          /* the caller's HTTP proxy provider object, or NULL for no proxy */
} SsoInputRecord;

/* Provided by the caller, written by the library. */
typedef struct SsoOutputRecord {
    char* buffer;               /* the result text; NULL is refused with SSO_ERR_RANGE */
    uint32_t capacity;          /* bytes of buffer, terminating NUL included */
    uint32_t resultLength;      /* set by GetAssertionExternal only: bytes of the text written */
    int32_t errorCode;          /* set with errorText on failure */
    char* errorText;            /* the failure message; NULL: neither it nor errorCode is written */
    uint32_t errorTextCapacity; /* bytes of errorText */
} SsoOutputRecord;

/* The exports, plain C functions under their undecorated names. The record
 * exports answer non-zero on success; the two questions answer non-zero for
 * yes. */
typedef int32_t (*SsoRecordExport)(const SsoInputRecord* request, SsoOutputRecord* response);
typedef int32_t (*SsoQueryExport)(const char* accountId, const char* tokenDbPath);
typedef void (*SsoDeleteExport)(const char* accountId, const char* tokenDbPath);
typedef void (*SsoRenameExport)(const char* oldAccountId, const char* newAccountId, const char* tokenDbPath);
/* Copies the stored token text into buffer (empty when none or when it does
 * not fit); always answers 0. */
typedef int32_t (*SsoTokenFromDbExport)(const char* accountId, const char* tokenDbPath, char* buffer,
                                        int32_t bufferSize);

#define SSO_EXPORT_GET_TOKEN "GetTokenExternal"
#define SSO_EXPORT_REFRESH_TOKEN "RefreshTokenExternal"
#define SSO_EXPORT_DELETE_TOKEN "DeleteTokenExternal"
#define SSO_EXPORT_ACCOUNT_EXISTS "AccountExistsExternal"
#define SSO_EXPORT_USER_NAME "GetAuthenticatedUserName"
#define SSO_EXPORT_RENAME_ACCOUNT "RenameAccountExternal"
#define SSO_EXPORT_TOKEN_EXPIRED "IsTokenExpiredExternal"
/* The two the program does not use: GetAssertionExternal is a record export
 * (SsoRecordExport) that also sets resultLength. */
#define SSO_EXPORT_GET_ASSERTION "GetAssertionExternal"
#define SSO_EXPORT_TOKEN_FROM_DB "GetTokenFromDbExternal"

#ifdef __cplusplus
}
#define SSO_STATIC_ASSERT(cond, what) static_assert(cond, what)
#else
#define SSO_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, accountId) == 0, "accountId");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, displayName) == 8, "displayName");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, serverUrl) == 16, "serverUrl");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, hostType) == 24, "hostType");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, tokenDbPath) == 32, "tokenDbPath");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, logPath) == 40, "logPath");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, logLevel) == 48, "logLevel");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, showUI) == 52, "showUI");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, clientCredential) == 56, "clientCredential");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, clientId) == 64, "clientId");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, redirectUri) == 72, "redirectUri");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, resource) == 80, "resource");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, proxyProvider) == 88, "proxyProvider");
SSO_STATIC_ASSERT(sizeof(SsoInputRecord) == 96, "SsoInputRecord size");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, buffer) == 0, "buffer");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, capacity) == 8, "capacity");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, resultLength) == 12, "resultLength");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, errorCode) == 16, "errorCode");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, errorText) == 24, "errorText");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, errorTextCapacity) == 32, "errorTextCapacity");
SSO_STATIC_ASSERT(sizeof(SsoOutputRecord) == 40, "SsoOutputRecord size");
#elif UINTPTR_MAX == 0xFFFFFFFFu
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, accountId) == 0, "accountId");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, displayName) == 4, "displayName");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, serverUrl) == 8, "serverUrl");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, hostType) == 12, "hostType");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, tokenDbPath) == 16, "tokenDbPath");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, logPath) == 20, "logPath");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, logLevel) == 24, "logLevel");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, showUI) == 28, "showUI");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, clientCredential) == 32, "clientCredential");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, clientId) == 36, "clientId");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, redirectUri) == 40, "redirectUri");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, resource) == 44, "resource");
SSO_STATIC_ASSERT(offsetof(SsoInputRecord, proxyProvider) == 48, "proxyProvider");
SSO_STATIC_ASSERT(sizeof(SsoInputRecord) == 52, "SsoInputRecord size");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, buffer) == 0, "buffer");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, capacity) == 4, "capacity");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, resultLength) == 8, "resultLength");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, errorCode) == 12, "errorCode");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, errorText) == 16, "errorText");
SSO_STATIC_ASSERT(offsetof(SsoOutputRecord, errorTextCapacity) == 20, "errorTextCapacity");
SSO_STATIC_ASSERT(sizeof(SsoOutputRecord) == 24, "SsoOutputRecord size");
#else
#error "sign-on records: only 32-bit and 64-bit builds are laid out"
#endif

#endif
