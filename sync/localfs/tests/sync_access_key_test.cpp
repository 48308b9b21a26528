// The engine's access-key record: storage location, dump and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sync_access_key.h"

namespace {

TEST(SyncAccessKey, StorageUriGetsAFileSchemeForPlainPaths) {
    struct Case {
        int type;
        const char* path;
        const char* uri;
        int rc;
        const char* want;
    } cases[] = {
        {KIV_DB_STORAGE_LOCAL, "c:/data", nullptr, 0, "file:///c:/data"},
        {KIV_DB_STORAGE_LOCAL, "/srv/data", nullptr, 0, "file:///srv/data"},
        {KIV_DB_STORAGE_LOCAL, "file:///srv/data", nullptr, 0, "file:///srv/data"},
        {KIV_DB_STORAGE_AWS_S3, nullptr, "s3://bucket/root", 0, "s3://bucket/root"},
        {KIV_DB_STORAGE_LOCAL, nullptr, nullptr, TV_EINVAL, nullptr},
    };
    for (const auto& c : cases) {
        Sync_access_key rec;
        Sync_access_key::Init(rec);
        rec.key.type = c.type;
        rec.key.storage.type = c.type;
        rec.key.storage.path = c.path ? strdup(c.path) : nullptr;
        rec.key.uri = c.uri ? strdup(c.uri) : nullptr;
        std::string out = "unchanged";
        EXPECT_EQ(c.rc, Sync_access_key::Storage_uri(rec, out)) << (c.path ? c.path : c.uri ? c.uri : "none");
        EXPECT_EQ(c.want ? c.want : "unchanged", out);
        Sync_access_key::Clear(rec);
    }
}

TEST(SyncAccessKey, DumpHidesSecrets) {
    Sync_access_key rec;
    Sync_access_key::Init(rec);
    rec.key.id = strdup("7");
    rec.key.access_key = strdup("ak-1");
    rec.key.secret = strdup("topsecret");
    rec.key.uri = strdup("s3://user:pa55word@host/bucket");
    rec.key.type = KIV_DB_STORAGE_AWS_S3;
    rec.key.storage_enabled = 1;
    Sync_access_key::Set_file_nid(rec, "file-9");
    std::string dump = Sync_access_key::Dump(rec);
    EXPECT_EQ(0u, dump.find("[id=7 nid=ak-1 secret=XXX token_verification_key= file_nid=file-9 tenant_nid= "
                            "node_user= system_user= storage_enabled=y storage=XXX uri=s3://user:"));
    EXPECT_EQ(std::string::npos, dump.find("topsecret"));
    EXPECT_EQ(std::string::npos, dump.find("pa55word"));
    EXPECT_NE(std::string::npos, dump.find(" master=n master_aknid= sub_access_key_sub_path=]"));

    Sync_access_key::Set_file_nid(rec, "");
    EXPECT_EQ(nullptr, rec.key.file_id);
    Sync_access_key::Set_docroot(rec, "/srv/root");
    EXPECT_EQ("/srv/root", rec.docroot);
    Sync_access_key::Clear(rec);
    EXPECT_EQ(nullptr, rec.key.secret);
    EXPECT_TRUE(rec.docroot.empty());
    // without a secret the next label follows at once
    rec.key.id = strdup("8");
    std::string plain = Sync_access_key::Dump(rec);
    EXPECT_NE(std::string::npos, plain.find(" secret= token_verification_key= "));
    EXPECT_NE(std::string::npos, plain.find(" storage= uri= "));
    Sync_access_key::Clear(rec);
}

}  // namespace
