// Value records, enumeration names and printers (see sync_types.h).
#include "sync_types.h"

#include <cstdio>
#include <cstdlib>

// Implements the shared handle to an attribute table, the constructors of the metadata record, and
// the printers that turn records and enumeration values into log text. Records that are copied
// share one Xattrs_holder, whose atomic count decides when the table is destroyed. The name
// printers go through Name_in, which looks a value up by position, so each name array must stay in
// step with its enumeration in the header. Values outside an array print a fallback text instead
// of reading past its end.
Xattrs_ref::Xattrs_ref(Xattrs_holder* holder) : holder_(holder) {
    if (holder_) holder_->count.fetch_add(1);
}

// Delegates to the holder constructor, so a copy of an empty reference stays empty and any other
// copy raises the count by one.
Xattrs_ref::Xattrs_ref(const Xattrs_ref& other) : Xattrs_ref(other.holder_) {}

Xattrs_ref& Xattrs_ref::operator=(const Xattrs_ref& other) {
    // Covers self-assignment and two references to the same holder, including two empty ones: the
    // count is already right, so nothing is touched.
    if (holder_ == other.holder_) return *this;
    // Take the new share before giving up the old one.
    Xattrs_holder* next = other.holder_;
    if (next) next->count.fetch_add(1);
    Release();
    holder_ = next;
    return *this;
}

Xattrs_ref Xattrs_ref::Adopt(tv_hash* table) {
    // The count starts at 0 because the constructor on the next line adds the one share that is
    // returned. Starting at 1 would leave a share that nobody gives back, and the table would
    // never be destroyed.
    Xattrs_holder* holder = new Xattrs_holder{table, {0}};
    return Xattrs_ref(holder);
}

// The member is cleared before the count drops, so a second call, such as the destructor after an
// explicit Release, finds null and does nothing.
void Xattrs_ref::Release() {
    Xattrs_holder* holder = holder_;
    holder_ = nullptr;
    // fetch_sub returns the count from before the subtraction. With two shares the first release
    // sees 2 and leaves the table alone, the second sees 1 and destroys it; the atomic step lets
    // exactly one thread see 1.
    if (holder && holder->count.fetch_sub(1) == 1) {
        if (holder->table) tv_hash_destroy(holder->table);
        delete holder;
    }
}

Sync_meta::Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_)
    : type(type_), parentrid(parentrid_), path(std::move(path_)) {}

Sync_meta::Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_, std::string attrs_,
                     const Xattrs_ref& xattrs_)
    : type(type_), parentrid(parentrid_), path(std::move(path_)), attrs(std::move(attrs_)), xattrs(xattrs_) {}

Sync_meta::Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_, std::string attrs_,
                     const Xattrs_ref& xattrs_, uint32_t uid_, uint32_t gid_, int64_t mtime_, int64_t atime_,
                     int64_t ctime_)
    : type(type_),
      parentrid(parentrid_),
      path(std::move(path_)),
      attrs(std::move(attrs_)),
      xattrs(xattrs_),
      uid(uid_),
      gid(gid_),
      mtime(mtime_),
      atime(atime_),
      ctime(ctime_) {}

// Takes the mode as a number and stores it as text through Uint_to_string, so mode 0 becomes an
// empty attrs and Mode() reads it back as 0. Octal 0644 is stored as "420".
Sync_meta::Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_, uint32_t mode, const Xattrs_ref& xattrs_,
                     uint32_t uid_, uint32_t gid_, int64_t mtime_, int64_t atime_, int64_t ctime_)
    : Sync_meta(type_, parentrid_, std::move(path_), Uint_to_string(mode), xattrs_, uid_, gid_, mtime_, atime_,
                ctime_) {}

int32_t Sync_meta::Mode() const { return Str_to_int(attrs); }

std::string Uint_to_string(uint32_t value) {
    if (value == 0) return std::string();
    // The largest value, 4294967295, needs ten digits and the terminator, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return text;
}

int32_t Str_to_int(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

int32_t File_type_from_kind(int32_t kind) { return kind == 1 ? FT_DIR : FT_FILE; }

// Leaves out cooloff_start and mtime_ns, so two contents that differ only there print the same
// text.
std::ostream& Print_content(std::ostream& out, const Sync_content& c) {
    return out << "[" << c.size << ",'" << c.checksum << "'," << c.mtime << "," << c.timestamp << "]";
}

std::ostream& Print_meta(std::ostream& out, const Sync_meta& m) {
    out << "[";
    Print_file_type(out, m.type);
    return out << "," << m.parentrid << ",(" << m.path << "),'" << m.attrs << "',uid(" << m.uid << "),gid(" << m.gid
               << "),mtime(" << m.mtime << "),atime(" << m.atime << "),ctime(" << m.ctime << ")]";
}

std::ostream& Print_meta_content(std::ostream& out, const Sync_meta_content& mc) {
    out << "[";
    Print_meta(out, mc.meta);
    Print_content(out, mc.content);
    return out << "]";
}

namespace {

// Name of value in a table indexed from first; null outside it.
template <size_t N>
const char* Name_in(const char* const (&names)[N], int64_t value, int64_t first) {
    // The 64-bit parameters keep the subtraction from overflowing for any 32-bit value. With six
    // names and first 1, value 6 gives index 5, while 0 and 7 give null.
    if (value < first || value - first >= static_cast<int64_t>(N)) return nullptr;
    return names[value - first];
}

// The name, or the value as unsigned decimal followed by "???".
template <size_t N>
std::ostream& Name_or_marked(std::ostream& out, const char* const (&names)[N], int32_t value) {
    if (const char* name = Name_in(names, value, 1)) return out << name;
    return out << static_cast<uint32_t>(value) << "???";
}

// Indexed directly by Sync_state from 0, so the order is fixed by the enumeration: position 19
// must be "SS_SYNCD". A new state needs its name at the matching position.
const char* const kStates[] = {"SS_NIL",
                               "W_META_RESP_CR",
                               "W_META_RESP_UP",
                               "W_META_RESP_RM",
                               "W_META_RESP_CR_W_META_RESP_UP",
                               "W_META_RESP_UP_W_CSUM",
                               "W_META_RESP_RM_W_CSUM",
                               "W_META_RESP_UP_W_CONT_RESP",
                               "W_META_RESP_RM_W_CONT_RESP",
                               "W_META_RESP_UP_W_XFER_RES",
                               "W_META_RESP_RM_W_XFER_RES",
                               "W_META_RESP_CR_W_CONT_REQ",
                               "W_CONT_REQ_W_CSUM",
                               "W_CSUM",
                               "W_CSUM_PEND_PEER_CONT_REQ",
                               "W_CONT_RESP",
                               "W_XFER_RES",
                               "W_CONT_REQ",
                               "W_PEER_XFER",
                               "SS_SYNCD",
                               "SS_ERROR",
                               "SS_CONFLICT",
                               "SS_POTENTIAL_CONFLICT",
                               "SS_HALF_SYNCD",
                               "SS_HALF_CONFLICT"};

const char* const kChangeTypes[] = {"C_CREATE", "C_MODIFY", "C_REMOVE", "C_MOVE", "C_SCANFAIL", "C_METACHANGE"};

const char* const kSessctrlKinds[] = {"SESSCTRL_TERM_REQ", "SESSCTRL_TERM_RESP", "SESSCTRL_SYNC_DONE"};

// Place 8 (transfer items) has no printed name.
const char* const kPlaces[] = {"EVI_CANDIDATE", "EVI_COOLOFF", "EVI_CKSUM_QD", "EVI_CKSUM_PROCES", "EVI_CKSUM_RDY",
                               "EVI_OUTQ",      "EVI_INQ",     nullptr,        "EVI_POSTPONE"};

const char* const kFileTypes[] = {"FT_DIR", "FT_FILE", "FT_ABSENT", "FT_ERROR", "FT_NIL"};

const char* const kSmsgFlags[] = {"SMSG_FLAG_CREATE",    "SMSG_FLAG_MODIFY",   "SMSG_FLAG_REMOVE", "SMSG_FLAG_UPDATE",
                                  "SMSG_FLAG_CREATEACK", "SMSG_FLAG_XFER",     "SMSG_FLAG_SYNCD",  "SMSG_FLAG_ERROR",
                                  "SMSG_FLAG_CONFLICT",  "SMSG_FLAG_POTCONFL", "SMSG_FLAG_NOP"};

const char* const kSmsgTypes[] = {"SMSG_SETUP_REQ",   "SMSG_SETUP_RESP", "SMSG_SETUP_CONF", "SMSG_REQ_META",
                                  "SMSG_REQ_CONT",    "SMSG_REQ_CANCEL", "SMSG_RESP_META",  "SMSG_RESP_CONT",
                                  "SMSG_RESULT_CONT", "SMSG_JOURNAL",    "SMSG_CTRL_MSG"};

const char* const kConditions[] = {"idle", "starting", "running", "stopping", "stopped"};

}  // namespace

std::ostream& Print_sync_state(std::ostream& out, int32_t state) {
    // Only the low 8 bits select the name, so 0x113 prints as 0x13, which is 19, "SS_SYNCD".
    const char* name = Name_in(kStates, static_cast<uint32_t>(state) & 0xFFu, 0);
    return out << (name ? name : "Unknown");
}

const char* Change_type_name(int32_t type) {
    const char* name = Name_in(kChangeTypes, type, 1);
    return name ? name : "Unknown change type";
}

std::ostream& Print_change_type(std::ostream& out, int32_t type) { return out << Change_type_name(type); }

std::ostream& Print_sessctrl_kind(std::ostream& out, int32_t kind) { return Name_or_marked(out, kSessctrlKinds, kind); }

std::ostream& Event_item_place_name(std::ostream& out, int32_t place) {
    // A null entry inside the table and a value outside it are treated alike, so place 8 prints
    // "Unknown".
    const char* name = Name_in(kPlaces, place, 1);
    return out << (name ? name : "Unknown");
}

std::ostream& Print_file_type(std::ostream& out, int32_t type) { return Name_or_marked(out, kFileTypes, type); }

std::ostream& Print_smsg_flag(std::ostream& out, int32_t flag) { return Name_or_marked(out, kSmsgFlags, flag); }

std::ostream& Print_smsg_type(std::ostream& out, int32_t type) { return Name_or_marked(out, kSmsgTypes, type); }

std::ostream& Print_session_condition(std::ostream& out, int32_t condition) {
    return out << Session_condition_name(condition);
}

const std::string& Session_condition_name(int32_t condition) {
    // Built once on first use and kept until the program ends, which is what allows a reference to
    // be returned. The entries are listed by hand, so a condition added to kConditions must be
    // added here too.
    static const std::string names[] = {kConditions[0], kConditions[1], kConditions[2], kConditions[3], kConditions[4]};
    static const std::string unknown = "unknown condition";
    if (condition < 0 || condition >= static_cast<int32_t>(sizeof names / sizeof names[0])) return unknown;
    return names[condition];
}
