// Small helpers the two-engine suites share: the bounds of their waits,
// writing a file, the state databases kept outside the synced folders,
// counting a path's results, and a snapshot's rows in one state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync_engine.h"
#include "sync_pair.h"

namespace e2e {

// Long bounds of a session and of the responder's end: they only keep a
// broken build from hanging the run.
inline constexpr int kSessionMs = 60000;
inline constexpr int kResponderEndMs = 30000;

inline void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The results of path ("/" + relative) of result kind code.
// Puts both sides' state databases below db (db/local, db/remote), outside
// the synced folders, and gives a bidi session's settings naming the
// initiator's.
inline std::vector<std::string> State_outside_folders(Tavela::Testing::SyncPair& pair, const std::string& db) {
    std::filesystem::create_directories(db + "/local");
    std::filesystem::create_directories(db + "/remote");
    pair.Add_responder_conf("<mirra_db_dir>" + db + "/remote</mirra_db_dir>");
    return {"direction=bidi", "cooloff=0", "localdbdir=" + db + "/local"};
}

inline size_t Results(const Tavela::Testing::SyncPair& pair, const std::string& path, int32_t code) {
    size_t n = 0;
    for (const Tavela::Testing::SyncReport& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
        if (r.path == "/" + path && r.code == code) ++n;
    return n;
}

// The rows of state in the one snapshot below root (-1 when there is not
// exactly one, or it fails its check).
inline int Rows_in_state(const std::string& root, int state) {
    const auto snapshots = Tavela::Testing::SyncPair::Snapshots(root);
    if (snapshots.size() != 1 || snapshots[0].integrity != "ok") return -1;
    const auto at = snapshots[0].states.find(state);
    return at == snapshots[0].states.end() ? 0 : at->second;
}

}  // namespace e2e
