// The shared library's C entry points: the nine sign-on exports, which
// forward to Sso::Exports, and the five component entry points that the
// library's loaders expect. Only these fourteen names leave the library
// (logonview.map); everything linked into it stays private to it.
#include <cstdint>

#include "SsoExports.h"
#include "sso_records.h"

#define SSO_API extern "C" __attribute__((visibility("default")))

namespace {

// Result codes of the component entry points.
constexpr int32_t kOk = 0;
constexpr int32_t kClassNotAvailable = static_cast<int32_t>(0x80040111u);

// Registration writes the module's registrar script, which is empty: the
// module declares no classes and carries no type library, so there is
// nothing to write or remove.
int32_t applyRegistrarScript(bool /*install*/, bool /*perUser*/) { return kOk; }

bool perUser = false;

// "user" in any case: the per-user form of DllInstall's command line.
bool isUserCommand(const char16_t* text) {
    if (!text) return false;
    const char16_t word[] = u"user";
    for (int i = 0; i < 4; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != word[i]) return false;
    }
    return text[4] == 0;
}

}  // namespace

SSO_API int32_t RefreshTokenExternal(const SsoInputRecord* in, SsoOutputRecord* out) {
    return Sso::Exports::refreshToken(in, out);
}
SSO_API int32_t GetTokenExternal(const SsoInputRecord* in, SsoOutputRecord* out) {
    return Sso::Exports::getToken(in, out);
}
SSO_API void DeleteTokenExternal(const char* accountId, const char* tokenDbPath) {
    Sso::Exports::deleteToken(accountId, tokenDbPath);
}
SSO_API int32_t AccountExistsExternal(const char* accountId, const char* tokenDbPath) {
    return Sso::Exports::accountExists(accountId, tokenDbPath);
}
SSO_API int32_t GetAssertionExternal(const SsoInputRecord* in, SsoOutputRecord* out) {
    return Sso::Exports::getAssertion(in, out);
}
SSO_API int32_t IsTokenExpiredExternal(const char* accountId, const char* tokenDbPath) {
    return Sso::Exports::isTokenExpired(accountId, tokenDbPath);
}
SSO_API int32_t GetTokenFromDbExternal(const char* accountId, const char* tokenDbPath, char* buffer,
                                       int32_t bufferSize) {
    return Sso::Exports::getTokenFromDb(accountId, tokenDbPath, buffer, bufferSize);
}
SSO_API int32_t GetAuthenticatedUserName(const SsoInputRecord* in, SsoOutputRecord* out) {
    return Sso::Exports::getAuthenticatedUserName(in, out);
}
SSO_API void RenameAccountExternal(const char* oldAccountId, const char* newAccountId, const char* tokenDbPath) {
    Sso::Exports::renameAccount(oldAccountId, newAccountId, tokenDbPath);
}

// ---- component entry points ----

// The module holds no objects a caller could still use: always unloadable.
SSO_API int32_t DllCanUnloadNow(void) { return kOk; }

// The module declares no classes.
SSO_API int32_t DllGetClassObject(const void* /*classId*/, const void* /*interfaceId*/, void** object) {
    if (object) *object = nullptr;
    return kClassNotAvailable;
}

SSO_API int32_t DllRegisterServer(void) { return applyRegistrarScript(true, perUser); }

SSO_API int32_t DllUnregisterServer(void) { return applyRegistrarScript(false, perUser); }

SSO_API int32_t DllInstall(int32_t install, const char16_t* commandLine) {
    perUser = isUserCommand(commandLine);
    if (!install) return DllUnregisterServer();
    const int32_t registered = DllRegisterServer();
    if (registered != kOk) DllUnregisterServer();
    return registered;
}
