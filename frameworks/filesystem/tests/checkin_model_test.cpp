// Seeded random sequences of what a check-out meets (edits, check-ins,
// reverts, stops, resumes, failing uploads, a killed transfer program,
// completions and restarts of the lock manager) through the real lock
// manager, its SQLite store and the API stand-in, with the transfers run by
// the test as the program runs them. After every step and at the end of a
// sequence the outcome is held against a model of what the user did: the
// server ends with the newest bytes the user checked in, or the newest edit
// is still checked out; nothing the user discarded reaches the server; the
// server's lock and the local record agree; no upload that finished with
// the copy unchanged leaves the lock held.
//
// CI runs a few sequences from a fixed seed; TV_CHECKIN_SEEDS="first count"
// runs more by hand.
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "locks_fixture.h"

using namespace lockstest;
using Phase = ITransferManager::Phase;

namespace {

constexpr unsigned kCiSeed = 158;
constexpr unsigned kCiSequences = 12;
constexpr int kStepsPerSequence = 40;

class CheckinModel : public Locks {
protected:
    struct Upload {
        std::string id;
        std::vector<std::string> sources;
    };

    // The bytes the upload's sources hold now (an upload reads as it goes;
    // a retry reads again).
    std::string bytesOf(const Upload& upload) { return read(upload.sources.at(0)); }

    Phase phaseOf(const std::string& id) { return transfers->transferPhase(id); }

    std::vector<std::string> uploadsIn(Phase phase) {
        std::vector<std::string> ids;
        for (const auto& u : uploads)
            if (phaseOf(u.first) == phase) ids.push_back(u.first);
        return ids;
    }

    void fail(const std::string& why) {
        ADD_FAILURE() << why << "\n" << trail.str();
        failed = true;
    }

    // The server's lock as the stand-in saw it: the last lock or release.
    bool serverLocked() {
        bool locked = false;
        for (const auto& r : stub->requests()) {
            if (r.path != "/node/files/f1/filelock") continue;
            if (r.method == "POST") locked = true;
            if (r.method == "DELETE" || r.method == "REVERT") locked = false;
        }
        return locked;
    }

    std::shared_ptr<FileLock> held() { return manager->findLockByRemotePath("/ws/doc.txt"); }

    void complete(const std::string& id) {
        const std::string bytes = bytesOf(uploads.at(id));
        if (discarded.count(bytes)) fail("a discarded edit reached the server: " + bytes);
        server = bytes;
        transfers->finished(id);
    }

    void step(std::mt19937& random) {
        const int choice = static_cast<int>(random() % 11);
        auto lock = held();
        const std::string copy = local("/ws/doc.txt");
        switch (choice) {
        case 0: {  // check out
            if (lock) return;
            trail << "checkout ";
            auto result = manager->checkoutRemoteFile(file, CheckoutOptions());
            write(copy, server);
            transfers->finished(result.id);
            newest = server;
            checkedInNewest = false;
            return;
        }
        case 1:
        case 2: {  // edit, in place or by a rename over the copy
            if (!lock) return;
            newest = "E" + std::to_string(++edits) + std::string(random() % 7, 'x');
            checkedInNewest = false;
            trail << "edit(" << newest << ") ";
            if (random() % 2) {
                write(copy, newest);
            } else {
                write(copy + ".tmp", newest);
                fs::rename(copy + ".tmp", copy);
            }
            return;
        }
        case 3: {  // check in
            if (!lock) return;
            const size_t before = transfers->started.size();
            try {
                manager->checkin(lock, false);
                trail << "checkin ";
                checkedInNewest = read(copy) == newest;
            } catch (const AppError& e) {
                trail << "checkin-refused(" << e.code() << ") ";
                return;
            }
            for (size_t n = before; n < transfers->started.size(); ++n) {
                Upload upload;
                upload.id = "t" + std::to_string(n + 1);
                for (const auto& path : transfers->started[n]->transferSpecs.at(0)->transferSpec->paths)
                    upload.sources.push_back(path->source);
                uploads[upload.id] = upload;
            }
            return;
        }
        case 4: {  // revert
            if (!lock) return;
            const std::string kept = read(copy);
            try {
                manager->revert(lock);
                trail << "revert ";
            } catch (const AppError& e) {
                trail << "revert-refused(" << e.code() << ") ";
                return;
            }
            // Everything not on the server now was given up by the user.
            if (kept != server) discarded.insert(kept);
            if (newest != server) discarded.insert(newest);
            newest = server;
            return;
        }
        case 5: {  // stop a running upload
            auto active = uploadsIn(Phase::Active);
            if (active.empty()) return;
            const std::string id = active[random() % active.size()];
            trail << "stop(" << id << ") ";
            transfers->setPhase(id, Phase::Halted);
            transfers->transferStatusChangedEvent.fire(id, "stopped");
            return;
        }
        case 6: {  // resume a stopped or failed one
            auto halted = uploadsIn(Phase::Halted);
            if (halted.empty()) return;
            const std::string id = halted[random() % halted.size()];
            trail << "resume(" << id << ") ";
            transfers->setPhase(id, Phase::Active);
            transfers->transferStatusChangedEvent.fire(id, "queued");
            return;
        }
        case 7: {  // a failure, retried or for good; a killed program is retried
            auto active = uploadsIn(Phase::Active);
            if (active.empty()) return;
            const std::string id = active[random() % active.size()];
            const bool retried = random() % 2;
            trail << (retried ? "fail-retried(" : "fail(") << id << ") ";
            transfers->failed(id, retried ? Phase::Active : Phase::Halted);
            return;
        }
        case 8:
        case 9: {  // an upload ends
            auto active = uploadsIn(Phase::Active);
            if (active.empty()) return;
            const std::string id = active[random() % active.size()];
            trail << "complete(" << id << ") ";
            complete(id);
            return;
        }
        case 10: {  // the program restarts
            trail << "restart ";
            manager.reset();
            manager = std::make_shared<FileLocksManager>();
            manager->connectTransferManager();
            return;
        }
        }
    }

    void checkAfterStep() {
        auto lock = held();
        if (static_cast<bool>(lock) != serverLocked()) fail("the server's lock and the local record disagree");
    }

    void checkAtEnd() {
        // Every upload that may still run ends.
        for (int round = 0; round < 4; ++round)
            for (const std::string& id : uploadsIn(Phase::Active)) complete(id);
        auto lock = held();
        checkAfterStep();
        if (lock) {
            // Kept: the newest edit is still the user's to check in.
            if (read(local("/ws/doc.txt")) != newest) fail("the newest edit was lost from the local copy");
            // Finished uploads of an unchanged copy leave no lock behind,
            // unless an upload stopped or failed for good still waits.
            if (server == newest && uploadsIn(Phase::Halted).empty() && checkedInNewest)
                fail("the upload finished with the copy unchanged, yet the lock is held");
        } else if (server != newest) {
            fail("released, but the server does not hold the newest edit: " + server + " vs " + newest);
        }
    }

    void runSequence(unsigned seed) {
        std::mt19937 random(seed);
        trail.str("");
        trail << "seed " << seed << ": ";
        for (int n = 0; n < kStepsPerSequence && !failed; ++n) {
            step(random);
            checkAfterStep();
        }
        if (!failed) checkAtEnd();
    }

    std::map<std::string, Upload> uploads;
    std::set<std::string> discarded;
    std::string server = "ORIGINAL";
    std::string newest = "ORIGINAL";
    bool checkedInNewest = false;
    int edits = 0;
    bool failed = false;
    std::ostringstream trail;
};

// One fresh fixture per seed: each sequence starts from a file that is not
// checked out and a server that holds "ORIGINAL".
class CheckinSequences : public CheckinModel, public ::testing::WithParamInterface<unsigned> {};

TEST_P(CheckinSequences, AgreeWithTheModel) { runSequence(GetParam()); }

std::vector<unsigned> seeds() {
    unsigned first = kCiSeed;
    unsigned count = kCiSequences;
    if (const char* asked = std::getenv("TV_CHECKIN_SEEDS")) {
        std::istringstream in(asked);
        in >> first >> count;
    }
    std::vector<unsigned> list;
    for (unsigned n = 0; n < count; ++n) list.push_back(first + n);
    return list;
}

INSTANTIATE_TEST_SUITE_P(Seeds, CheckinSequences, ::testing::ValuesIn(seeds()));

}  // namespace
