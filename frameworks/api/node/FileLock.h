// A server file lock of the Node API (version 3) on a checked-out file, and
// the client's description of that check-out, which travels as the lock's
// tags. Items carry the lock, the Node API client sends and receives it, and
// the lock table keeps it.
//
// Plain records of the attribute binding, held by std::shared_ptr; empty
// texts and false flags are left out when written, members they do not
// declare are dropped when read.
#pragma once

#include <memory>
#include <string>

#include "Attribute.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V3 {

struct FileLockTags {
    TAVELA_JSON_RECORD(FileLockTags)
    // A fresh random UUID text, so every new record has its own key before
    // anything else is filled in.
    FileLockTags();

    std::string uuid;
    std::string accountId;
    std::string localPath;
    bool isNewFile = false;  // created locally; reverting deletes it on the server
    std::string name;
    std::string nodeId;
    std::string originalPath;  // the remote path before a move
    std::string ownerName;
    std::string parentFileId;
    std::string remotePath;
    bool transferCompleted = false;
};

struct FileLock {
    TAVELA_JSON_RECORD(FileLock)
    std::string fileId;
    std::string createdAt;
    std::string createdById;
    std::string createdByType;
    std::shared_ptr<FileLockTags> tags;
};

}  // namespace V3
}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V3::FileLockTags)
TAVELA_CLASS_NAME(Tavela::Node::V3::FileLock)
