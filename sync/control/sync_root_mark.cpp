// The local folder's mark (see sync_root_mark.h).
#include "sync_root_mark.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "sync_session.h"

const char* const SYNC_ROOT_MARK_FILE = "root.mark";

namespace {

using Root_identity = Sync_root_identity;

std::string Identity_text(const Root_identity& id) {
    return "device " + std::to_string(id.device) + ", inode " + std::to_string(id.inode);
}

// A mark that cannot be read counts as none: it is written again.
bool Read_mark(const std::string& path, Root_identity& id) {
    std::ifstream in(path);
    return static_cast<bool>(in >> id.device >> id.inode);
}

bool Write_mark(const std::string& path, const Root_identity& id) {
    std::ofstream out(path, std::ios::trunc);
    out << id.device << ' ' << id.inode << '\n';
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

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

namespace {

int32_t Another_folder(const std::string& folder, const Root_identity& now, const Root_identity& marked,
                       std::string& text) {
    text = "The local folder " + folder + " is not the folder this sync synced before (" + Identity_text(now) +
           ", was " + Identity_text(marked) +
           "); nothing was sent or deleted. Put the synced folder back, or reset the sync to start afresh with "
           "this one";
    return SESSION_ERR_LOCAL_FS;
}

}  // namespace

int32_t Sync_check_root_mark(const std::string& folder, const std::string& mark_path, bool synced_before,
                             std::string& text) {
    Root_identity now;
    if (const int32_t rc = Sync_root_listable(folder, now, text); rc != 0) return rc;
    Root_identity marked;
    const bool has_mark = Read_mark(mark_path, marked);
    if (synced_before && has_mark && !(marked == now)) return Another_folder(folder, now, marked, text);
    // Without a mark the folder is taken as the one synced; a mark that
    // cannot be written only costs the check at the next start.
    if (!has_mark || !(marked == now)) Write_mark(mark_path, now);
    return 0;
}

int32_t Sync_compare_root_mark(const std::string& folder, const std::string& mark_path, std::string& text) {
    Root_identity now;
    if (const int32_t rc = Sync_root_listable(folder, now, text); rc != 0) return rc;
    Root_identity marked;
    if (Read_mark(mark_path, marked) && !(marked == now)) return Another_folder(folder, now, marked, text);
    return 0;
}

int32_t Sync_root_unchanged(const std::string& folder, const Sync_root_identity& at_start, std::string& text) {
    Root_identity now;
    if (const int32_t rc = Sync_root_listable(folder, now, text); rc != 0) return rc;
    return now == at_start ? 0 : Another_folder(folder, now, at_start, text);
}
