// Built, not run by ctest:
//
//     build/app/drive/bench/account_import_bench [accounts]
//
// Imports `accounts` accounts (500 by default) with `TavelaDrive -q -f FILE`
// into fresh user folders, then the same file again, so that every account
// is replaced by one of the same name, and prints the time of each run:
// a re-import should cost about what the first import does.
//
// Reference, one run on the shared 15-core development machine (500
// accounts):
//     first import   2.12 s
//     re-import      2.03 s
// A replacement writes the new secrets before its rows change; the secrets
// of the replaced accounts leave the password store together, in one write,
// once the import has every account in. When each replacement also removed
// its old secrets at once (a second write of the store per account), the
// same machine a minute earlier took 1.13 s and 3.15 s; when each
// replacement removed the old account (saving the whole table) and then
// added the new one, the re-import of 500 took 64 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DriveProcess.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string accountsFile(int count) {
    std::string accounts;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        accounts += std::string(i ? "," : "") + R"({"name":"Acct )" + n + R"(","host":"h)" + n +
                    R"(.example.com","user":"u","password_cleartext":"PW)" + n + R"("})";
    }
    return R"({"conf":{"version":1,"settings":{},"accounts":[)" + accounts + "]}}";
}

// Seconds of one import run; negative when it did not end with 0.
double importOnce(const drivetest::DriveUser& user, const std::string& file) {
    drivetest::DriveProcess run(user);
    const Clock::time_point start = Clock::now();
    if (!run.start({"-q", "-f", file})) return -1;
    const int code = run.exitCode(600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return code == 0 ? seconds : -seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int accounts = argc > 1 ? std::atoi(argv[1]) : 500;
    TempDir tmp{"account_import_bench"};
    drivetest::DriveUser user{tmp.path()};
    const std::string file = tmp.path() + "/many.json";
    std::ofstream(file) << accountsFile(accounts);
    const double first = importOnce(user, file);
    const double again = importOnce(user, file);
    std::printf("%d accounts\n", accounts);
    std::printf("first import   %.2f s   (reference 2.12 s)\n", first);
    std::printf(
        "re-import      %.2f s   (reference 2.03 s; 3.15 s against 1.13 s when the old secrets went one "
        "by one)\n",
        again);
    return first < 0 || again < 0 ? 1 : 0;
}
