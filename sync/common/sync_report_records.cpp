// Construction and destruction of the report records (see sync_engine.h).
#include <cstdlib>
#include <cstring>

#include "sync_engine.h"

namespace {

char* Dup(const char* text) { return text ? strdup(text) : nullptr; }

void Free_path_info(Sync_file_path_info* a) {
    free(a->event);
    free(a->path);
    free(a->type);
    delete a;
}

void Free_cooloff_info(Sync_file_cooloff_info* a) {
    free(a->path);
    delete a;
}

void Free_cksum_info(Sync_file_cksum_info* a) {
    free(a->checksum);
    free(a->path);
    free(a->result);
    delete a;
}

void Free_sync_stats(Sync_file_sync_stats* a) {
    free(a->checksum);
    free(a->path);
    free(a->message);
    free(a->type);
    free(a->status);
    delete a;
}

void Free_xfer_stats(Sync_file_xfer_stats* a) {
    free(a->file);
    free(a->path);
    free(a->text1);
    free(a->text2);
    free(a->text3);
    free(a->error_text);
    delete a;
}

}  // namespace

Report_data::Report_data(const char* text_) : text(Dup(text_)) {}

Report_data::~Report_data() { free(text); }

Session_report_data::Session_report_data(Sync_session* session_, const char* pair_id_, const char* pair_hash_,
                                         const char* name_, const char* direction_, const char* localdir_,
                                         const char* remote_path_, const char* user_, const char* host_ip_)
    : session(session_),
      pair_id(Dup(pair_id_)),
      pair_hash(Dup(pair_hash_)),
      name(Dup(name_)),
      direction(Dup(direction_)),
      localdir(Dup(localdir_)),
      remote_path(Dup(remote_path_)),
      user(Dup(user_)),
      host_ip(Dup(host_ip_)),
      directory(nullptr),
      db_present(0),
      error_code(0),
      stats(nullptr),
      ended_code(0) {}

Session_report_data::~Session_report_data() {
    free(pair_id);
    free(pair_hash);
    free(name);
    free(direction);
    free(localdir);
    free(remote_path);
    free(user);
    free(host_ip);
    free(directory);
    delete stats;
}

File_report_data::File_report_data(Sync_session* s, const char* id, const char* hash, const char* n,
                                   Sync_file_xfer_stats* a)
    : Session_report_data(s, id, hash, n), xfer(a) {}

File_report_data::File_report_data(Sync_session* s, const char* id, const char* hash, const char* n,
                                   Sync_file_path_info* a)
    : Session_report_data(s, id, hash, n), path_info(a) {}

File_report_data::File_report_data(Sync_session* s, const char* id, const char* hash, const char* n,
                                   Sync_file_cooloff_info* a)
    : Session_report_data(s, id, hash, n), cooloff_info(a) {}

File_report_data::File_report_data(Sync_session* s, const char* id, const char* hash, const char* n,
                                   Sync_file_cksum_info* a)
    : Session_report_data(s, id, hash, n), cksum_info(a) {}

File_report_data::File_report_data(Sync_session* s, const char* id, const char* hash, const char* n,
                                   Sync_file_sync_stats* a)
    : Session_report_data(s, id, hash, n), result(a) {}

File_report_data::~File_report_data() {
    if (xfer) Free_xfer_stats(xfer);
    if (path_info) Free_path_info(path_info);
    if (cooloff_info) Free_cooloff_info(cooloff_info);
    if (cksum_info) Free_cksum_info(cksum_info);
    if (result) Free_sync_stats(result);
}

Session_error_report_data::Session_error_report_data(const char* text_, const char* pair_name_, int32_t code_)
    : Report_data(text_), pair_name(Dup(pair_name_)), code(code_) {}

Session_error_report_data::~Session_error_report_data() { free(pair_name); }

Rate_change_report_data::Rate_change_report_data(Sync_session* s, const char* id, const char* n, uint64_t target_rate_,
                                                 uint64_t min_rate_, const char* policy_)
    : Session_report_data(s, id, nullptr, n, "Receive"),
      target_rate(target_rate_),
      min_rate(min_rate_),
      policy(Dup(policy_)) {}

Rate_change_report_data::~Rate_change_report_data() { free(policy); }
