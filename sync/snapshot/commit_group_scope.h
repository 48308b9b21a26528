// A commit group held for a scope: the writes the thread makes to the
// database while the object lives form one transaction (one commit instead
// of one per write), committed when it ends.
//
// Thread rule: the group belongs to the thread that began it; the object is
// made, committed and destroyed on that thread.
#pragma once

#include "ssdb.h"
#include "tvplatform/tv_err.h"

class Commit_group_scope {
public:
    // Without a database, or when its group cannot begin, every write
    // commits on its own, as it always could.
    explicit Commit_group_scope(SSDB* db) : db_(db && db->Begin_commit_group() == 0 ? db : nullptr) {}
    ~Commit_group_scope() {
        TV_IGNORE_RESULT(Commit(), "a caller that needs the result commits itself; the store logs its own failure");
    }
    Commit_group_scope(const Commit_group_scope&) = delete;
    Commit_group_scope& operator=(const Commit_group_scope&) = delete;

    // Commits the group now: 0, or the database's code. Later calls are 0.
    [[nodiscard]] int Commit() {
        SSDB* db = db_;
        db_ = nullptr;
        return db ? db->End_commit_group(true) : 0;
    }

private:
    SSDB* db_;
};
