// Password-store set and get per second (each call opens and closes the
// file) beside an sqlite3 open-select-close loop on the same kind of file.
// Run: keychain_bench [seconds per figure, default 2]. Keys and the store go
// to a temp folder. Compare the AES figure with `openssl speed -evp aes-256-gcm`.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tvmgmt/tv_keychain.h"

namespace {

template <typename F>
double perSecond(double seconds, F&& step) {
    using clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time cannot bend the figure.
    auto start = clock::now();
    long n = 0;
    double elapsed = 0;
    // The step runs at least once, even for a time of 0, so n is never 0. The rate divides by the
    // time really spent, which includes the last step's overrun.
    do {
        step(n++);
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < seconds);
    return n / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0, and each figure then rests on a single step.
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    char tmpl[] = "/tmp/tv_kc_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    // Has to come before the first keychain call, so that the keys are made in the temp folder and
    // not in the user's own place.
    setenv("TV_DATAPROTECT_DIR", (dir + "/keys").c_str(), 1);
    tv_keychain_config cfg{0, dir.c_str(), nullptr};
    const std::string value = "a-password-of-moderate-length";

    double sets = perSecond(seconds, [&](long n) {
        // The ids cycle through 64 names: call 64 uses bench_0 again, so later sets replace
        // entries instead of growing the store.
        std::string id = "bench_" + std::to_string(n % 64);
        tv_keychain_set_password(&cfg, id.c_str(), value.data(), value.size());
    });
    double gets = perSecond(seconds, [&](long n) {
        std::string id = "bench_" + std::to_string(n % 64);
        char buf[256];
        // Set anew for each call, because the length is passed by pointer and has to start as the
        // buffer's full size.
        size_t len = sizeof buf;
        tv_keychain_get_password(&cfg, id.c_str(), buf, &len);
    });
    // The store's own file, filled by the sets above, so the references work on the same table and
    // rows.
    std::string path = dir + "/logindata.db";
    double plain = perSecond(seconds, [&](long n) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT Password FROM tvkeychain WHERE Id = ?", -1, &st, nullptr);
        std::string id = "bench_" + std::to_string(n % 64);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
    });
    std::string blob(value.size() + 30, 'b');
    // Runs last because it writes filler over the stored Password values; the get figures have to
    // be taken before that.
    double plainSet = perSecond(seconds, [&](long n) {
        // A different value each time, as sealing gives (fresh nonce).
        blob[n % blob.size()] = static_cast<char>(n);
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "UPDATE tvkeychain SET Password = ? WHERE Id = ?", -1, &st, nullptr);
        std::string id = "bench_" + std::to_string(n % 64);
        // SQLITE_STATIC makes no copy, which holds because blob outlives the statement and does
        // not change until it is finalized.
        sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
    });
    printf("keychain set: %.0f/s\nsqlite open-update-close (reference): %.0f/s\nset / reference: %.2f\n", sets,
           plainSet, sets / plainSet);
    printf("keychain get: %.0f/s\nsqlite open-select-close (reference): %.0f/s\nget / reference: %.2f\n", gets, plain,
           gets / plain);
    std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
