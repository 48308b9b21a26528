// The export bodies and their exception guards.
#include "SsoExports.h"

#include <exception>
#include <string>

#include "SsoInternal.h"
#include "SsoText.h"
#include "tvplatform/tv_log.h"

namespace Sso {
namespace Exports {

namespace {

const char kMissingInput[] = "Invalid input parameters.";

// The record exports that reach the token store need both texts.
bool hasAccountAndStore(const SsoInputRecord* in) { return in && in->accountId && in->tokenDbPath; }

int32_t refuse(SsoOutputRecord* out) {
    tv_log_err("Sso: a required input is missing.");
    writeError(out, kMissingInput, SSO_ERR_INVAL);
    return 0;
}

}  // namespace

int32_t guardRecord(SsoOutputRecord* out, const std::function<bool()>& operation) {
    std::string failure;
    try {
        return operation() ? 1 : 0;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unexpected failure.";
    }
    tv_log_err("Sso: the call failed: %s", failure.c_str());
    writeError(out, failure.c_str(), SSO_ERR_IO);
    return 0;
}

int32_t guardShort(int32_t fallback, const std::function<int32_t()>& operation) {
    try {
        return operation();
    } catch (const std::exception& e) {
        tv_log_err("Sso: the call failed: %s", e.what());
    } catch (...) {
        tv_log_err("Sso: the call failed.");
    }
    return fallback;
}

int32_t refreshToken(const SsoInputRecord* in, SsoOutputRecord* out) {
    if (!out) return 0;
    if (!hasAccountAndStore(in)) return refuse(out);
    return guardRecord(out, [&] {
        SsoInternalWin sso(*in);
        return sso.refreshToken(*in, out);
    });
}

int32_t getToken(const SsoInputRecord* in, SsoOutputRecord* out) {
    if (!out) return 0;
    if (!hasAccountAndStore(in)) return refuse(out);
    return guardRecord(out, [&] {
        SsoInternalWin sso(*in);
        return sso.getToken(*in, out);
    });
}

int32_t getAssertion(const SsoInputRecord* in, SsoOutputRecord* out) {
    if (!out) return 0;
    if (!in || !in->accountId) return refuse(out);
    return guardRecord(out, [&] {
        SsoInternalWin sso(*in);
        return sso.getAssertion(*in, out);
    });
}

int32_t getAuthenticatedUserName(const SsoInputRecord* in, SsoOutputRecord* out) {
    if (!out) return 0;
    if (!hasAccountAndStore(in)) return refuse(out);
    return guardRecord(out, [&] {
        SsoInternalWin sso(*in);
        return sso.getAuthenticatedUserName(*in, out) != 0;
    });
}

void deleteToken(const char* accountId, const char* tokenDbPath) {
    if (!accountId || !tokenDbPath) return;
    guardShort(0, [&] {
        SsoInternalWin sso;
        sso.deleteToken(accountId, tokenDbPath);
        return 0;
    });
}

int32_t accountExists(const char* accountId, const char* tokenDbPath) {
    if (!accountId || !tokenDbPath) return 0;
    return guardShort(0, [&] {
        SsoInternalWin sso;
        return sso.accountExists(accountId, tokenDbPath) ? 1 : 0;
    });
}

int32_t isTokenExpired(const char* accountId, const char* tokenDbPath) {
    if (!accountId || !tokenDbPath) return 1;
    return guardShort(1, [&] {
        SsoInternalWin sso;
        return sso.isTokenExpired(accountId, tokenDbPath) ? 1 : 0;
    });
}

int32_t getTokenFromDb(const char* accountId, const char* tokenDbPath, char* buffer, int32_t bufferSize) {
    if (buffer && bufferSize > 0) buffer[0] = '\0';
    if (!accountId || !tokenDbPath) return 0;
    guardShort(0, [&] {
        SsoInternalWin sso;
        return sso.getTokenFromDb(accountId, tokenDbPath, buffer, bufferSize);
    });
    return 0;
}

void renameAccount(const char* oldAccountId, const char* newAccountId, const char* tokenDbPath) {
    if (!oldAccountId || !newAccountId || !tokenDbPath) return;
    guardShort(0, [&] {
        SsoInternalWin sso;
        sso.renameAccount(oldAccountId, newAccountId, tokenDbPath);
        return 0;
    });
}

}  // namespace Exports
}  // namespace Sso
