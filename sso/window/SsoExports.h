// The bodies of the library's nine exports: each checks the caller's
// required texts, makes one SsoInternalWin, runs one operation and turns
// every exception into a result, so none crosses the C boundary. The
// extern "C" names of the shared library only forward here.
//
// Thread rule: the caller's thread; the callers call one at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "sso_records.h"

namespace Sso {
namespace Exports {

int32_t refreshToken(const SsoInputRecord* in, SsoOutputRecord* out);
int32_t getToken(const SsoInputRecord* in, SsoOutputRecord* out);
int32_t getAssertion(const SsoInputRecord* in, SsoOutputRecord* out);
int32_t getAuthenticatedUserName(const SsoInputRecord* in, SsoOutputRecord* out);
void deleteToken(const char* accountId, const char* tokenDbPath);
int32_t accountExists(const char* accountId, const char* tokenDbPath);
int32_t isTokenExpired(const char* accountId, const char* tokenDbPath);
int32_t getTokenFromDb(const char* accountId, const char* tokenDbPath, char* buffer, int32_t bufferSize);
void renameAccount(const char* oldAccountId, const char* newAccountId, const char* tokenDbPath);

// Runs a record operation: 1 or 0 from it; 0 with code 31 and a text when
// it throws (out null: 0 and nothing written).
int32_t guardRecord(SsoOutputRecord* out, const std::function<bool()>& operation);
// Runs a short operation; fallback when it throws (logged only: the short
// exports have no error channel).
int32_t guardShort(int32_t fallback, const std::function<int32_t()>& operation);

}  // namespace Exports
}  // namespace Sso
