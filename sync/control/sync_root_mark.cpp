// The synced folder's marks (see sync_root_mark.h).
#include "sync_root_mark.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sync_session.h"
#include "tvplatform/tv_err.h"

namespace {

using Root_identity = Sync_root_identity;

// What the record beside the snapshot holds; mark empty in a record written
// before folders carried a mark.
struct Record {
    Root_identity identity;
    std::string mark;
};

std::string Identity_text(const Root_identity& id) {
    return "device " + std::to_string(id.device) + ", inode " + std::to_string(id.inode);
}

// A record that cannot be read counts as none: it is written again.
bool Read_record(const std::string& path, Record& record) {
    std::ifstream in(path);
    if (!(in >> record.identity.device >> record.identity.inode)) return false;
    // The id is the record's third field since folders carry a mark.
    if (!(in >> record.mark)) record.mark.clear();
    return true;
}

bool Write_record(const std::string& path, const Record& record) {
    std::ofstream out(path, std::ios::trunc);
    out << record.identity.device << ' ' << record.identity.inode;
    if (!record.mark.empty()) out << ' ' << record.mark;
    out << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// The folder's mark; empty when it has none or it cannot be read.
std::string Read_inside(const std::string& path) {
    std::ifstream in(path);
    std::string mark;
    if (!(in >> mark)) mark.clear();
    return mark;
}

bool Write_inside(const std::string& path, const std::string& mark) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return false;
    std::ofstream out(path, std::ios::trunc);
    out << mark << '\n';
    out.flush();
    return static_cast<bool>(out);
}

int32_t Another_folder(const std::string& folder, const std::string& why, std::string& text) {
    text = "The local folder " + folder + " is not the folder this sync synced before (" + why +
           "); nothing was sent or deleted. Put the synced folder back, or reset the sync to start afresh with "
           "this one";
    return SESSION_ERR_LOCAL_FS;
}

int32_t Another_identity(const std::string& folder, const Root_identity& now, const Root_identity& marked,
                         std::string& text) {
    return Another_folder(folder, Identity_text(now) + ", was " + Identity_text(marked), text);
}

// 0 when the folder now and the mark in it are the ones expected (a mark
// expected empty is not compared).
int32_t Compare(const Sync_root_marks& marks, const Root_identity& now, const Root_identity& expected,
                const std::string& expected_mark, std::string& text) {
    if (!(now == expected)) return Another_identity(marks.folder, now, expected, text);
    if (expected_mark.empty()) return 0;
    const std::string inside = Read_inside(marks.inside);
    if (inside.empty()) return Another_folder(marks.folder, "its mark " + marks.inside + " is missing", text);
    if (inside != expected_mark) return Another_folder(marks.folder, "its mark " + marks.inside + " is another", text);
    return 0;
}

}  // namespace

Sync_root_marks Sync_root_marks_of(const std::string& folder, const std::string& db_dir,
                                   const std::string& private_dir) {
    return {folder, folder + "/" + private_dir + "/" + SYNC_FOLDER_MARK_FILE,
            (db_dir.empty() ? folder : db_dir) + "/" + private_dir + "/" + SYNC_ROOT_MARK_FILE};
}

int32_t Sync_root_listable(const std::string& folder, Sync_root_identity& now, std::string& text) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        text = "The local folder " + folder + " is missing";
        return SESSION_ERR_LOCAL_FS;
    }
    // A folder that cannot be listed would be scanned as an empty one.
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        text = "The local folder " + folder + " cannot be read: " + std::strerror(errno);
        return SESSION_ERR_LOCAL_FS;
    }
    ::closedir(listing);
    now = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return 0;
}

int32_t Sync_check_root_mark(const Sync_root_marks& marks, bool synced_before, Sync_root_seen& seen,
                             std::string& text) {
    Root_identity now;
    if (const int32_t rc = Sync_root_listable(marks.folder, now, text); rc != 0) return rc;
    Record record;
    const bool has_record = Read_record(marks.record, record);
    if (synced_before && has_record) {
        if (const int32_t rc = Compare(marks, now, record.identity, record.mark, text); rc != 0) return rc;
        if (!record.mark.empty()) {
            seen = {now, record.mark};
            return 0;
        }
    }
    // The folder is taken as the synced one: a first sync, or one recorded
    // before folders carried a mark (its device and inode matched, or it had
    // no record at all). A folder that already carries this pair's mark
    // keeps it unless its sync starts afresh.
    std::string mark = synced_before ? Read_inside(marks.inside) : std::string();
    if (mark.empty()) mark = Sync_session::New_uuid_text();
    // The record names the mark only once the folder holds it: a folder the
    // mark cannot be written into is compared by device and inode alone,
    // rather than failing every start for a mark it could never carry. A
    // record that cannot be written only costs the check at the next start.
    if (mark.empty() || !Write_inside(marks.inside, mark)) mark.clear();
    seen = {now, mark};
    TV_IGNORE_RESULT(Write_record(marks.record, {now, mark}),
                     "without a record the next start takes the folder as this one again");
    return 0;
}

int32_t Sync_compare_root_mark(const Sync_root_marks& marks, std::string& text) {
    Root_identity now;
    if (const int32_t rc = Sync_root_listable(marks.folder, now, text); rc != 0) return rc;
    Record record;
    if (!Read_record(marks.record, record)) return 0;
    return Compare(marks, now, record.identity, record.mark, text);
}

int32_t Sync_root_unchanged(const Sync_root_marks& marks, const Sync_root_seen& at_start, std::string& text) {
    Root_identity now;
    if (const int32_t rc = Sync_root_listable(marks.folder, now, text); rc != 0) return rc;
    return Compare(marks, now, at_start.identity, at_start.mark, text);
}
