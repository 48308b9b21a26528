// The node database's access-key record as the engine holds it, with the
// local docroot resolved from the key's storage location.
//
// Thread rule: a record belongs to the thread that loads the configuration.
#pragma once

#include <string>

#include "kiv_db.h"

struct Sync_access_key {
    kiv_db_access_key key{};
    std::string docroot;

    // Zeroes the record and empties the docroot.
    static void Init(Sync_access_key& rec);
    // Releases the texts (the secret is wiped first) and empties the docroot.
    static void Clear(Sync_access_key& rec);
    // The storage location; "file:///" is put in front of a plain path.
    // 0 or the node database's code.
    static int Storage_uri(const Sync_access_key& rec, std::string& out);
    // Replaces file_nid by a copy of text (none when it is empty).
    static void Set_file_nid(Sync_access_key& rec, const std::string& text);
    static void Set_docroot(Sync_access_key& rec, const std::string& text);
    // "[id=... nid=... secret=XXX ...]" for the log: secrets never appear,
    // and the uri goes through the secret mask.
    static std::string Dump(const Sync_access_key& rec);
};
