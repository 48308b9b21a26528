// The child of the algorithm's kill test: builds a pair of 30 directories
// holding 300 files through the creation handler, then plays a seeded script
// of local creates, modifications, moves (of directories too) and deletions,
// each followed by the peer's answer, until it is killed.
//
// It reports on the descriptor given as its first argument, one line per
// fact, each written once the fact is committed:
//   ROOT <local folder> <snapshot database file>
//   FILE <inode> <path>        a file present before the script starts
//   READY                      the script starts
//   BEGIN <step> <id>...       a step starts; it may change these records
//   MOVE <step> <id> <old> <new>   the step moves a directory
//   REC <id> <state> <path>    the record is stored in this state
//   GONE <id>                  the record has left the snapshot
//   END <step>
//   DONE                       the script is over; the child waits to be killed
// The peer's answers are played here as the peer side would commit them:
// metadata answers settle a record with a journal entry, removal answers
// delete the record with everything below it.
//
// Usage: algo_crash_child <fd> <seed>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo_harness.h"
#include "candidates.h"
#include "snap_file_system.h"
#include "sync_algo.h"

namespace {

using Tavela::Testing::Algo_harness;

int report_fd = -1;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    // A pipe takes a write of up to PIPE_BUF bytes whole.
    if (write(report_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

[[noreturn]] void Fail(const std::string& what) {
    Say("FAIL " + what);
    _exit(4);
}

class Player {
public:
    Player(Algo_harness& h, uint32_t seed) : h_(h), rng_(seed) {}

    void Build() {
        if (h_.Make_synced("/") != 0) Fail("root");
        Rec_of("/");
        for (int d = 0; d < kDirs; ++d) {
            const std::string dir = Dir_name(d);
            Make_dir(dir);
            Create(dir, true);
            dirs_.push_back(dir);
            for (int f = 0; f < kFilesPerDir; ++f) {
                const std::string file = dir + "/f" + std::to_string(f);
                Write(file, "file " + file + "\n");
                Create(file, false);
                originals_.push_back(file);
            }
        }
        for (const std::string& file : Walk_files()) {
            struct stat st;
            if (lstat(Full(file).c_str(), &st) != 0) Fail("stat " + file);
            Say("FILE " + std::to_string(st.st_ino) + " " + file);
        }
        Say("READY");
    }

    [[noreturn]] void Play() {
        for (step_ = 1; step_ <= kSteps; ++step_) {
            const int kind = static_cast<int>(rng_() % 100);
            if (kind < 25)
                New_file();
            else if (kind < 45)
                Modify_file();
            else if (kind < 65)
                Move_file();
            else if (kind < 75)
                Move_dir();
            else if (kind < 90)
                Delete_new_file();
            else
                New_dir_and_delete();
        }
        Say("DONE");
        for (;;) pause();
    }

private:
    static constexpr int kDirs = 30;
    static constexpr int kFilesPerDir = 10;
    static constexpr uint64_t kSteps = 400;

    static std::string Dir_name(int d) { return "/d" + std::string(d < 10 ? "0" : "") + std::to_string(d); }
    std::string Full(const std::string& p) const { return h_.Local_dir() + p; }

    void Make_dir(const std::string& p) {
        if (mkdir(Full(p).c_str(), 0755) != 0) Fail("mkdir " + p);
    }
    void Write(const std::string& p, const std::string& text, bool append = false) {
        std::ofstream out(Full(p), append ? std::ios::app : std::ios::trunc);
        out << text;
        if (!out) Fail("write " + p);
    }

    std::vector<std::string> Walk_files() {
        std::vector<std::string> files;
        for (const std::string& d : dirs_)
            for (int f = 0; f < kFilesPerDir; ++f) files.push_back(d + "/f" + std::to_string(f));
        return files;
    }

    uint64_t Id_of(const std::string& path) {
        uint64_t id = 0;
        // Zero, no record, when the look-up fails.
        return h_.Algo().Snap()->Find_live_record_id_by_path(path, id) == 0 ? id : 0;
    }

    void Rec_of(const std::string& path) { Rec(Id_of(path)); }

    void Rec(uint64_t id) {
        Snap_file_system_node* r = h_.Algo().Snap()->Find_node_by_locl_rec_id(id);
        if (!r || r->record_id == 0) Fail("no record " + std::to_string(id));
        Say("REC " + std::to_string(id) + " " + std::to_string(r->state) + " " + r->f_meta.path);
        h_.Algo().Snap()->Release_node(r);
    }

    // The ids of the record at path and of every record below it.
    std::vector<uint64_t> Subtree(const std::string& path) {
        std::vector<uint64_t> ids;
        const uint64_t top = Id_of(path);
        if (top == 0) return ids;
        std::deque<uint64_t> queue{top};
        while (!queue.empty()) {
            const uint64_t id = queue.front();
            queue.pop_front();
            ids.push_back(id);
            Node_list children;
            if (h_.Algo().Snap()->Find_children(id, children) != 0) Fail("no children of " + std::to_string(id));
            for (Snap_file_system_node* c : children) queue.push_back(c->record_id);
            h_.Algo().Snap()->Release_nodes(children);
        }
        return ids;
    }

    void Begin(const std::vector<uint64_t>& ids) {
        std::string line = "BEGIN " + std::to_string(step_);
        for (uint64_t id : ids) line += " " + std::to_string(id);
        Say(line);
    }
    void End() { Say("END " + std::to_string(step_)); }

    // Runs the handler of a candidate and gives back what it handed over.
    void Handle(Candidate_item* c, Algo_followup& f) {
        Algo_followup removal;
        const int rc = h_.Run(c, f, removal);
        if (rc != 0) Fail("handler " + std::to_string(rc));
        if (removal.action & SA_PROCEED) Answer(removal.recid);
        if (f.cooloff_element) h_.Algo().Fs()->Release_node(f.cooloff_element);
        f.cooloff_element = nullptr;
        for (OS_file_system_node* n : f.cooloff_children) h_.Algo().Fs()->Release_node(n);
        f.cooloff_children.clear();
    }

    // The peer's answer to the request about the record: settled with a
    // journal entry, or gone with everything below it.
    void Answer(uint64_t id) {
        Sync_algo& a = h_.Algo();
        Scoped_mutex hold(a.Mutex());
        Snap_file_system_node* r = a.Snap()->Find_node_by_locl_rec_id(id);
        if (!r || r->record_id == 0) Fail("answer for " + std::to_string(id));
        const uint8_t before = r->state;
        if (before == W_META_RESP_RM) {
            if (a.Delete_record(r) != 0) Fail("delete " + std::to_string(id));
            a.Snap()->Release_node(r);
            return;
        }
        if (r->peer_rid == 0) r->Set_peer_rid(500000 + id);
        r->Set_c_meta(r->f_meta);
        if (before == W_CSUM || before == W_META_RESP_UP_W_CSUM) {
            r->Set_c_content(r->p_cont);
        } else if (r->f_meta.type == FT_FILE && before == W_META_RESP_CR) {
            r->Set_c_content(r->p_cont);
        }
        r->Set_p_meta(Sync_meta());
        a.Set_state(r, SS_SYNCD);
        if (a.Commit_record_with_journal(before, r, SMSG_RESP_META, SMSG_FLAG_SYNCD, r->meta_lastreq_no) != 0)
            Fail("answer commit " + std::to_string(id));
        a.Snap()->Release_node(r);
    }

    void Create(const std::string& path, bool dir) {
        Candidate_item* c = h_.Candidate(C_CREATE, path);
        if (dir) c->ftype = FT_DIR;
        Algo_followup f;
        Handle(c, f);
        if (!(f.action & SA_PROCEED)) Fail("create " + path);
        Answer(f.recid);
        Rec(f.recid);
    }

    std::string Pick(const std::vector<std::string>& from) { return from[rng_() % from.size()]; }

    void New_file() {
        const std::string path = Pick(dirs_) + "/n" + std::to_string(step_);
        Begin({});
        Write(path, "new " + path + "\n");
        Create(path, false);
        created_.push_back(path);
        End();
    }

    // Every file the script may touch now, with where it lives.
    std::vector<std::string> Live_files() {
        std::vector<std::string> files;
        for (const auto& [path, unused] : files_) files.push_back(path);
        return files;
    }

    void Modify_file() {
        Refresh();
        const std::string path = Pick(Live_files());
        const uint64_t id = Id_of(path);
        Begin({id});
        Write(path, "more " + std::to_string(step_) + "\n", true);
        struct stat st;
        if (lstat(Full(path).c_str(), &st) != 0) Fail("stat " + path);
        const struct timespec times[2] = {{st.st_mtime + 10, 0}, {st.st_mtime + 10, 0}};
        utimensat(AT_FDCWD, Full(path).c_str(), times, 0);
        Algo_followup f;
        Handle(h_.Candidate(C_MODIFY, path), f);
        // The checksum and the transfer end in the synchronised state.
        Answer(id);
        Rec(id);
        End();
    }

    void Move_file() {
        Refresh();
        const std::string from = Pick(Live_files());
        const std::string into = Pick(dirs_);
        const std::string to = into + "/m" + std::to_string(step_);
        const uint64_t id = Id_of(from);
        Begin({id});
        if (rename(Full(from).c_str(), Full(to).c_str()) != 0) Fail("rename " + from);
        Rename_known(from, to);
        Algo_followup f;
        Candidate_item* c = h_.Candidate(C_MOVE, from, to);
        c->parent_path = into;
        Handle(c, f);
        if (!(f.action & SA_PROCEED)) Fail("move " + from);
        Answer(id);
        Rec(id);
        End();
    }

    void Move_dir() {
        const size_t index = rng_() % dirs_.size();
        const std::string from = dirs_[index];
        const std::string to = "/r" + std::to_string(step_);
        const std::vector<uint64_t> ids = Subtree(from);
        Begin(ids);
        Say("MOVE " + std::to_string(step_) + " " + std::to_string(ids.front()) + " " + from + " " + to);
        if (rename(Full(from).c_str(), Full(to).c_str()) != 0) Fail("rename " + from);
        dirs_[index] = to;
        Rename_known(from, to);
        Candidate_item* c = h_.Candidate(C_MOVE, from, to);
        c->ftype = FT_DIR;
        c->parent_path = "/";
        Algo_followup f;
        Handle(c, f);
        if (!(f.action & SA_PROCEED)) Fail("move dir " + from);
        Answer(ids.front());
        for (uint64_t id : ids) Rec(id);
        End();
    }

    void Delete_new_file() {
        if (created_.empty()) return New_file();
        const size_t index = rng_() % created_.size();
        const std::string path = created_[index];
        created_.erase(created_.begin() + static_cast<long>(index));
        const uint64_t id = Id_of(path);
        Begin({id});
        if (unlink(Full(path).c_str()) != 0) Fail("unlink " + path);
        Algo_followup f;
        Handle(h_.Candidate(C_REMOVE, path), f);
        if (!(f.action & SA_PROCEED)) Fail("remove " + path);
        Answer(id);
        Say("GONE " + std::to_string(id));
        End();
    }

    void New_dir_and_delete() {
        const std::string dir = Pick(dirs_) + "/t" + std::to_string(step_);
        Begin({});
        Make_dir(dir);
        Create(dir, true);
        for (const char* name : {"/a", "/b"}) {
            Write(dir + name, dir + name);
            Create(dir + name, false);
        }
        End();
        ++step_;
        const std::vector<uint64_t> ids = Subtree(dir);
        Begin(ids);
        for (const char* name : {"/a", "/b"})
            if (unlink(Full(dir + name).c_str()) != 0) Fail("unlink " + dir + name);
        if (rmdir(Full(dir).c_str()) != 0) Fail("rmdir " + dir);
        Candidate_item* c = h_.Candidate(C_REMOVE, dir);
        c->ftype = FT_DIR;
        Algo_followup f;
        Handle(c, f);
        if (!(f.action & SA_PROCEED)) Fail("remove dir " + dir);
        Answer(ids.front());
        for (uint64_t id : ids) Say("GONE " + std::to_string(id));
        End();
    }

    // Where every original and created file lives now.
    void Refresh() {
        if (!files_.empty()) return;
        for (const std::string& f : originals_) files_[f] = true;
    }
    void Rename_known(const std::string& from, const std::string& to) {
        Refresh();
        std::map<std::string, bool> moved;
        const std::string prefix = from + "/";
        for (const auto& [path, v] : files_) {
            if (path == from)
                moved[to] = v;
            else if (path.compare(0, prefix.size(), prefix) == 0)
                moved[to + path.substr(from.size())] = v;
            else
                moved[path] = v;
        }
        files_.swap(moved);
        for (std::string& c : created_) {
            if (c == from)
                c = to;
            else if (c.compare(0, prefix.size(), prefix) == 0)
                c = to + c.substr(from.size());
        }
    }

    Algo_harness& h_;
    std::mt19937 rng_;
    uint64_t step_ = 0;
    std::vector<std::string> dirs_;
    std::vector<std::string> originals_;
    std::vector<std::string> created_;
    std::map<std::string, bool> files_;  // originals, where they are now
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <fd> <seed>\n", argv[0]);
        return 2;
    }
    report_fd = std::atoi(argv[1]);
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    // No log capture: the child writes nothing but its reports.
    Algo_harness h({"harness.log=0"});
    Say("ROOT " + h.Local_dir() + " " + h.Db_file());
    Player player(h, seed);
    player.Build();
    player.Play();
}
