// The file-lock records: a fresh UUID per new tags record, only the members
// that are set written, unknown members ignored and missing ones keeping
// their constructed values.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "node/FileLock.h"
#include "node_json_test_support.h"

using namespace Tavela::Node::V3;
using nodejson::Case;
using nodejson::compact;
using nodejson::read;
using nodejson::roundTrip;

TEST(FileLockRecords, EveryNewTagsRecordHasItsOwnUuid) {
    // The pattern takes only lowercase hex digits in groups of 8-4-4-4-12, which makes 36
    // characters with the four hyphens. The tests below rely on that length when they check for a
    // generated uuid by size alone.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    FileLockTags a;
    FileLockTags b;
    EXPECT_TRUE(std::regex_match(a.uuid, form)) << a.uuid;
    EXPECT_TRUE(std::regex_match(b.uuid, form)) << b.uuid;
    EXPECT_NE(a.uuid, b.uuid);
    // A new lock has no tags record, so code that sets a tag must first create one and attach it.
    EXPECT_EQ(nullptr, FileLock().tags);
}

TEST(FileLockRecords, OnlySetMembersAreWritten) {
    auto lock = std::make_shared<FileLock>();
    lock->fileId = "12";
    lock->createdAt = "2026-01-01T00:00:00Z";
    lock->createdById = "u1";
    lock->createdByType = "user";
    EXPECT_EQ(R"({"file_id":"12","created_at":"2026-01-01T00:00:00Z","created_by_id":"u1","created_by_type":"user"})",
              compact(lock));

    auto tags = std::make_shared<FileLockTags>();
    // A fixed text replaces the generated uuid, since a random one could not be compared with a
    // literal. The flags and texts still at their defaults stay out of the output.
    tags->uuid = "u";
    EXPECT_EQ(R"({"uuid":"u"})", compact(tags));
    // Members are written in the record's own order, not in the order of assignment: remote_path
    // is set first here but comes out after is_new_file and owner_name.
    tags->remotePath = "/a/b.txt";
    tags->isNewFile = true;
    tags->transferCompleted = true;
    tags->ownerName = "Me";
    lock->tags = tags;
    EXPECT_EQ(R"({"file_id":"12","created_at":"2026-01-01T00:00:00Z","created_by_id":"u1","created_by_type":"user",)"
              R"("tags":{"uuid":"u","is_new_file":true,"owner_name":"Me","remote_path":"/a/b.txt",)"
              R"("transfer_completed":true}})",
              compact(lock));
}

TEST(FileLockRecords, ReadingIgnoresUnknownMembersAndKeepsDefaults) {
    // Each case is read into a record and written back. A member that holds its default is dropped
    // on the way, so "transfer_completed":false disappears from the third case.
    const Case cases[] = {
        {R"({"file_id":"1","tags":"not an object"})", R"({"file_id":"1"})"},
        {R"({"file_id":"1","extra":{"a":1},"__type__":"class Nothing"})", R"({"file_id":"1"})"},
        {R"({"tags":{"uuid":"k","is_new_file":true,"transfer_completed":false,"foo":1}})",
         R"({"tags":{"uuid":"k","is_new_file":true}})"},
        {R"({"tags":{"uuid":"k","account_id":"a","local_path":"/l","name":"n","node_id":"nd",)"
         R"("original_path":"/o","owner_name":"Me","parent_file_id":"p","remote_path":"/r"}})",
         R"({"tags":{"uuid":"k","account_id":"a","local_path":"/l","name":"n","node_id":"nd",)"
         R"("original_path":"/o","owner_name":"Me","parent_file_id":"p","remote_path":"/r"}})"},
        {R"({"created_by_id":5,"tags":{"uuid":7,"is_new_file":"TRUE"}})", "<uuid kept>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::shared_ptr<FileLock> lock;
        std::string out = roundTrip<FileLock>(c.in, &lock);
        ASSERT_TRUE(lock);
        // The generated uuid differs on each run, so this case has no fixed output and is checked
        // member by member.
        if (std::string(c.out) == "<uuid kept>") {
            // A uuid of the wrong kind keeps the one made at construction.
            ASSERT_TRUE(lock->tags);
            EXPECT_EQ(36u, lock->tags->uuid.size());
            // The text "TRUE" is accepted for this flag, while the numbers given for uuid and
            // created_by_id are ignored.
            EXPECT_TRUE(lock->tags->isNewFile);
            EXPECT_EQ("", lock->createdById);
        } else {
            EXPECT_EQ(c.out, out);
        }
    }

    // A missing uuid keeps the one made at construction.
    auto lock = read<FileLock>(R"({"tags":{"remote_path":"/r"}})");
    // The lock is tested before its tags, so a failed read ends the test here instead of
    // dereferencing null.
    ASSERT_TRUE(lock && lock->tags);
    EXPECT_EQ(36u, lock->tags->uuid.size());
    EXPECT_EQ("/r", lock->tags->remotePath);
    // An explicit null gives the same result as a missing member: no tags record is created.
    EXPECT_EQ(nullptr, read<FileLock>(R"({"tags":null})")->tags);
}
