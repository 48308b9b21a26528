// Speed of the sign-on library (built, not run by ctest):
//   build/sso/bench/sso_bench [seconds-per-figure]
// Each figure is printed beside a reference measured in the same run:
//   RefreshTokenExternal with a still valid token   / the select alone on a
//                                                     kept-open connection;
//   saveToken (open, seal, write, close)             / one SQLite write
//                                                     transaction on a
//                                                     kept-open connection;
//   a refresh round trip over HTTP and HTTPS         / openssl speed ecdhp256.
#include <dlfcn.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ApiStub.h"
#include "PairedBench.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TokenStore.h"
#include "sso_records.h"

namespace {

using benchsupport::compare;
using benchsupport::Figures;
using benchsupport::g_seconds;

const char kValid[] = "{\"access_token\":\"a\",\"refresh_token\":\"r\"}";
// A token answer whose lifetime ends at once.
const char kSpent[] = "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":0}";

void printPair(const char* ours, const char* reference, const Figures& f) {
    std::printf("%-44s %12.0f /s   %-40s %12.0f /s   ratio %.3f (cpu %.3f)\n", ours, f.ours, reference, f.reference,
                f.ratio, f.cpuRatio);
}

// The settings row through which the library trusts the HTTPS stand-in.
bool writeSettings(const std::string& file, const std::string& sha) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    const std::string sql =
        "create table if not exists settings (id varchar primary key not null, data varchar);"
        "insert or replace into settings values ('user', '{\"security.hostProfiles\": {\"127.0.0.1\": true}, "
        "\"security.hostCertificates\": {\"127.0.0.1\": \"" +
        sha + "\"}}');";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// ops/s of one ECDH P-256 derivation per openssl's own measurement.
double opensslEcdhPerSecond() {
    FILE* pipe = popen("openssl speed -seconds 1 ecdhp256 2>/dev/null", "r");
    if (!pipe) return 0;
    char line[512];
    double perSecond = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        if (!std::strstr(line, "ecdh (nistp256)")) continue;
        const char* last = std::strrchr(line, ' ');
        if (last) perSecond = std::atof(last + 1);
    }
    pclose(pipe);
    return perSecond;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    TempDir tmp("sso_bench");
    ScopedEnv keys("TV_DATAPROTECT_DIR", tmp.path() + "/keys");
    const std::string caller = tmp.file("main.data");
    const std::string store = tmp.file("main-sso.data");

    const std::string copy = tmp.file("liblogonview.so");
    std::filesystem::copy_file(TV_SSO_LIBRARY, copy);
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 1;
    }
    auto refresh = reinterpret_cast<SsoRecordExport>(dlsym(lib, SSO_EXPORT_REFRESH_TOKEN));

    {
        Sso::TokenStore seed(caller);
        if (seed.tokens.saveToken("acc", "https://f.test/x/authorize?response_type=code", 2, kValid, 4102444800, "") !=
            0) {
            std::fprintf(stderr, "cannot seed the token store\n");
            return 1;
        }
    }

    // ---- a still valid token ----
    char buffer[2048];
    char error[2024];
    SsoInputRecord in{};
    in.accountId = "acc";
    in.tokenDbPath = caller.c_str();
    SsoOutputRecord out{};
    out.buffer = buffer;
    out.capacity = sizeof buffer;
    out.errorText = error;
    out.errorTextCapacity = sizeof error;
    sqlite3* kept = nullptr;
    sqlite3_open(store.c_str(), &kept);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(kept, "select data from tokens where id=?", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, "acc", -1, SQLITE_STATIC);
    Figures valid = compare(
        [&] {
            const bool row = sqlite3_step(select) == SQLITE_ROW;
            sqlite3_reset(select);
            return row;
        },
        [&] { return refresh(&in, &out) == 1; }, 20);
    printPair("RefreshTokenExternal, valid token", "select on a kept-open connection", valid);

    // ---- saving ----
    sqlite3_stmt* write = nullptr;
    sqlite3_prepare_v2(kept, "insert or replace into tokens (id,data) values ('bench', ?)", -1, &write, nullptr);
    sqlite3_bind_text(write, 1, kValid, -1, SQLITE_STATIC);
    Figures saving = compare(
        [&] {
            bool ok = sqlite3_exec(kept, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
            ok = sqlite3_step(write) == SQLITE_DONE && ok;
            sqlite3_reset(write);
            return sqlite3_exec(kept, "commit", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        },
        [&] {
            Sso::TokenStore one(caller);
            return one.tokens.saveToken("saved", "https://f.test/x", 2, kValid, 4102444800, "") == 0;
        },
        5);
    printPair("saveToken (open, seal, write, close)", "one write transaction, kept open", saving);
    sqlite3_finalize(select);
    sqlite3_finalize(write);
    sqlite3_close(kept);

    // ---- round trips ----
    const double ecdh = opensslEcdhPerSecond();
    for (bool tls : {false, true}) {
        Tavela::Testing::ApiStub stub(tls);
        // The new token is expired at once, so every call makes the full
        // round trip.
        stub.route("POST", "/api/v1/oauth2/token", 200, kSpent);
        if (tls && !writeSettings(caller, stub.certSha256())) return 1;
        const std::string uri = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code";
        {
            Sso::TokenStore seed(caller);
            seed.tokens.saveToken("trip", uri, 2, kValid, 0, "");
        }
        SsoInputRecord trip = in;
        trip.accountId = "trip";
        int calls = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (benchsupport::sinceMs(t0) < g_seconds * 1000 || calls < 5) {
            if (refresh(&trip, &out) != 1) {
                std::fprintf(stderr, "refresh failed: %s\n", error);
                return 1;
            }
            ++calls;
        }
        const double perSecond = calls / (benchsupport::sinceMs(t0) / 1000);
        std::printf("%-44s %12.0f /s   %-40s %12.0f /s\n",
                    tls ? "refresh round trip, HTTPS" : "refresh round trip, HTTP", perSecond, "openssl speed ecdhp256",
                    ecdh);
    }
    dlclose(lib);
    return 0;
}
