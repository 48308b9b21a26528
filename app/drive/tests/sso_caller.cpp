// Another user of the sign-on library beside the program, as the file
// manager extension's host is: it loads the installed library and refreshes
// an account's token on the program's token store, or puts a token record
// into that store the way an earlier sign-in left it. The data-protection
// keys are the environment's, as the program's are.
//   sso_caller save <data file> <account id> <service URI> <host type> <token text> <expiry>
//   sso_caller refresh <library> <data file> <account id>
// refresh prints the access token and exits 0, or prints the library's
// error and exits 1; save exits 0 once the record is stored.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TokenStore.h"
#include "sso_records.h"

namespace {

constexpr int kUsage = 2;
constexpr uint32_t kErrorBytes = 2048;

int save(char** argv) {
    Sso::TokenStore store(argv[2]);
    const int saved = store.tokens.saveToken(argv[3], argv[4], std::atoi(argv[5]), argv[6], std::atoll(argv[7]), "");
    if (saved != 0) std::fprintf(stderr, "the token was not stored (%d)\n", saved);
    return saved == 0 ? 0 : 1;
}

int refresh(char** argv) {
    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto call = reinterpret_cast<SsoRecordExport>(dlsym(library, SSO_EXPORT_REFRESH_TOKEN));
    if (!call) {
        std::fprintf(stderr, "no %s\n", SSO_EXPORT_REFRESH_TOKEN);
        return 1;
    }
    std::vector<char> answer(SSO_MAX_ANSWER_BYTES + 1);
    std::vector<char> error(kErrorBytes);
    SsoInputRecord in{};
    in.accountId = argv[4];
    in.tokenDbPath = argv[3];
    SsoOutputRecord out{};
    out.buffer = answer.data();
    out.capacity = static_cast<uint32_t>(answer.size());
    out.errorText = error.data();
    out.errorTextCapacity = kErrorBytes;
    const bool refreshed = call(&in, &out) != 0;
    std::printf("%s\n", refreshed ? answer.data() : error.data());
    std::fflush(stdout);
    return refreshed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "save") == 0) return save(argv);
    if (argc == 5 && std::strcmp(argv[1], "refresh") == 0) return refresh(argv);
    std::fprintf(stderr, "usage: sso_caller save|refresh ...\n");
    return kUsage;
}
