// The stand-in's sync mode. Each half is one thread: a poll loop over its
// management connection and the link to the other half. The local half takes
// the manager's START messages and announces each file on the link; the half
// that holds the source (the local half of a push job, the peer half of a
// pull job) reads it and streams it, the other writes it under a partial name
// and renames it into place, and both report the file to their own managers
// with their own path. Link frames: a 4-byte big-endian length (of the kind
// byte and the payload), the kind byte, the payload; control payloads are
// DREXMGR-formatted messages.
#include "tvcp_sync.h"

#include "tvcp_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace tvcp {
namespace {

const int kExitUsage = 8;
const int kExitConnect = 31;
const int kExitLost = 16;       // the manager closed the connection
const int kExitPeerStart = 12;  // the peer half never came up
const int kExitPeerLost = 39;   // the other half went away mid-session
const int kCodeCancelled = 28;
// How long the local half waits for its peer half, unless the scenario says.
const long long kDefaultLinkTimeoutMs = 30000;
// How long the local half listens to one connection for the peer half's token.
const long long kHelloWaitMs = 5000;
const size_t kMaxToken = 256;
// How long a stopping local half waits for the peer half's goodbye and exit.
const int kStopWaitMs = 10000;
// A frame longer than this is a broken link, not a file chunk.
const size_t kMaxFrame = 1u << 22;
const size_t kMaxChunk = 1u << 20;
// A half moves a file in chunks of this size unless the scenario says, and
// reports one STATS per chunk: a progress report per megabyte is plenty for a
// window, and a large file is not slowed by thousands of reports.
const long long kDefaultChunk = kMaxChunk;
// "change-mid-file": how many bytes the scripted edit writes and how far it
// moves the file's modification time on.
const unsigned long long kChangedBytes = 4096;
const time_t kChangedSeconds = 60;

enum Kind : char {
    kHello = 'H',   // peer -> local: the token the local half handed it
    kConfig = 'C',  // local -> peer: the job's cookie, direction, user string
    kReady = 'R',   // peer -> local: reported to its manager
    kFile = 'F',    // local -> peer: the next file (Number, Source, Destination)
    kOpen = 'O',    // sender -> receiver: the source is open (Size)
    kData = 'D',    // sender -> receiver: bytes of the file
    kEnd = 'E',     // sender -> receiver: every byte sent
    kFail = 'X',    // sender -> receiver: the file failed (Code, Description)
    kResult = 'K',  // receiver -> sender: the file's outcome (Code 0: in place)
    kStop = 'S',    // local -> peer: the job was stopped
    kBye = 'B',     // peer -> local: DONE sent
    kCancel = 'Q',  // either way: cancelled
    kPause = 'P',   // local -> peer: "1" pause sending, "0" go on
    kGo = 'G',      // receiver -> sender: stream the offered file over the link
    kCopied = 'W',  // receiver -> sender: bytes of the offered file in place so far
};

// A file filled from the link's data frames (the writer names the other ways).
const char kCopyLink[] = "link";
// Without scripted faults the sending side announces up to this many files
// before their results come back; the receiving side takes them in order.
const size_t kWindowFiles = 64;
// The receiving side ends at most this many files that are ready in one turn,
// whose reports and results then leave in one write each.
const int kBatchFiles = 16;

struct Frame {
    char kind = 0;
    std::string payload;
};

// Collects link bytes and hands out whole frames. Frames are taken from a
// read position, so a buffer of many small frames is not moved once per frame.
class FrameReader {
public:
    void feed(const char* data, size_t len) {
        if (at_ > 0 && at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
        }
        buffer_.append(data, len);
    }
    // 1 a frame, 0 none complete yet, -1 a length no sender writes.
    int next(Frame& out) {
        if (buffer_.size() - at_ < 4) return compact();
        const unsigned char* b = reinterpret_cast<const unsigned char*>(buffer_.data() + at_);
        size_t len = (size_t)b[0] << 24 | (size_t)b[1] << 16 | (size_t)b[2] << 8 | (size_t)b[3];
        if (len == 0 || len > kMaxFrame) return -1;
        if (buffer_.size() - at_ < 4 + len) return compact();
        out.kind = buffer_[at_ + 4];
        out.payload.assign(buffer_, at_ + 5, len - 1);
        at_ += 4 + len;
        return 1;
    }

private:
    // Drops the frames already taken once no whole frame is left.
    int compact() {
        buffer_.erase(0, at_);
        at_ = 0;
        return 0;
    }
    std::string buffer_;
    size_t at_ = 0;
};

std::string pack(const Message& m) { return encode(m, false); }

Message unpack(const std::string& payload) {
    Reader r;
    r.feed(payload.data(), payload.size());
    std::string raw;
    Message m;
    r.next(raw, m);
    return m;
}

// The file an OPEN or FAIL frame is about.
unsigned long long frameNumber(const Frame& f) {
    return std::strtoull(unpack(f.payload).get("Number").c_str(), nullptr, 10);
}

// Splits a command at blanks; double quotes group words and are dropped.
std::vector<std::string> splitCommand(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string randomToken() {
    // Straight from the kernel: the first use of a library generator costs
    // its set-up, paid here on every session's start.
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A descriptor that is closed with its holder.
class Fd {
public:
    Fd() = default;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
};

using Clock = std::chrono::steady_clock;

// A file the sending side has announced, from its OPEN (or FAIL) frame until
// the receiver's result for it is reported.
struct Outgoing {
    unsigned long long number = 0, size = 0, chunk = 1;
    std::string source, destination;
    std::string reported;  // the path this half reports the file by
    Outcome mine;          // failed on this side: before its first byte or mid-file
    bool offered = false;  // the receiver may read it where it lies
    // Progress: bytes reported in STATS, and in place on the receiving side.
    unsigned long long written = 0, peerCopied = 0;
    bool first = true;  // no STATS yet
    const char* copied = kCopyKernel;
    Fd in;
    Clock::time_point begun;
};

// One half of the pair.
class Half {
public:
    Half(const Options& o, const Scenario& s, Record& r, const std::string& dir)
        : opt_(o),
          sc_(s),
          rec_(r),
          dir_(dir),
          peer_(!o.syncPeerPort.empty()),
          fileErrorFault_(fileFault("fileerror-file")),
          midFileFault_(fileFault("fail-mid-file")),
          midFileChange_(fileFault("change-mid-file").file),
          offerable_(offerable(s)),
          fileDelayMs_(s.number("file-delay-ms", 0)),
          statsDelayMs_(s.number("stats-delay-ms", 0)),
          chunkSize_(s.number("chunk-size", kDefaultChunk)),
          sessionFault_(s.has(key("error-after-files"))) {}
    ~Half();

    int run() { return peer_ ? runPeer() : runLocal(); }

private:
    int runLocal();
    int runPeer();

    // The scenario key as this half reads it: the peer half's keys carry the
    // prefix "peer-", so one scenario scripts either half.
    std::string key(const std::string& name) const { return peer_ ? "peer-" + name : name; }
    bool sending() const { return direction_ == "Send"; }
    Message base(const std::string& type) const;
    Message initMessage() const;
    bool sendMgmt(const Message& m);
    // Between hold() and the matching release(), what this half sends to its
    // manager and over the link, and its record lines, gather and leave in one
    // write of each kind: the record first, then the manager, then the link;
    // the same bytes in the same order. Holds nest.
    void hold();
    bool release();
    // Writes what is held now; false when a write failed (the half ends).
    bool flushHeld();
    // False when the link is gone (nothing else happens); sendFrame also ends
    // the half as a lost link does.
    bool writeFrame(char kind, const std::string& payload);
    bool sendFrame(char kind, const std::string& payload) { return writeFrame(kind, payload) || linkLost(); }
    bool sendFrame(char kind, const Message& m) { return sendFrame(kind, pack(m)); }
    // Reads and handles what has arrived on either connection, waiting at
    // most timeoutMs (-1: until something arrives) and returning once
    // something was handled. False when the half must end (exitCode_ set).
    bool pump(int timeoutMs);
    bool waitPumping(long long ms);
    bool handleMgmt(const Message& m);
    bool handleFrame(const Frame& f);
    bool linkLost();
    bool cancelWaiting();
    bool cancelled(bool tellOther);
    bool sessionError(int code, const std::string& description);

    bool startPeer();
    bool acceptPeer(int listener, const std::string& token, long long deadline);
    void reapPeer(int waitMs);

    // Files in flight: those this half offered and has no report of yet, and
    // those it expects or is receiving.
    size_t inFlight() const { return outgoing_.size() + expected_.size() + (rx_.active ? 1 : 0); }
    // One START of the local half: announced to the peer half, then offered
    // (this half sends) or expected (this half receives).
    bool runFile(unsigned long long number, const std::string& source, const std::string& destination);
    // The sending side: opens the source and offers it, or its failure, to
    // the receiving side; a file that is not offered is streamed at once.
    bool offerFile(unsigned long long number, const std::string& source, const std::string& destination);
    // Sends the bytes of the oldest file in flight over the link (alone: writes them).
    bool streamFile(Outgoing& o);
    // The scripted edit of a file being sent ("change-mid-file").
    void changeSource(const Outgoing& o) const;
    bool deliver(char kind, const std::string& payload);
    // The sending side's turn: reports the results that came back, in the
    // order the files went, the progress of the oldest offered file, and
    // streams that file when the receiver asked for its bytes.
    bool senderWork();
    bool settle(const Outcome& theirs);
    // The receiving side's turn: begins the files whose first frame came
    // (several that are ready at once, their reports held for one write),
    // copies a piece of an offered file, else waits on the connections.
    bool receiveWork(int timeoutMs);
    bool beginNext(const Frame& first);
    bool receiveBegin(unsigned long long number, const std::string& destination);
    bool receiveFrame(const Frame& f);
    bool receiveEnd(const Outcome& senderFailure);
    // The sender may offer its file to be read where it lies: true when this
    // run's scripted faults do not need the bytes to pass chunk by chunk.
    bool mayOffer() const;
    // Several files may be in flight at once: true unless a scripted fault
    // or delay counts on one file at a time.
    bool mayOverlap() const;
    // The offered source opened here, when it is the very file the sender
    // holds (same device and inode); -1 otherwise.
    int openOffered(const Message& open) const;
    // Copies the next piece of an offered file and reports its chunks; ends
    // the file after the last.
    bool copyPiece();
    // The sender's STATS for every whole chunk the receiver has in place.
    bool statsUpTo(Outgoing& o, unsigned long long target);
    // A scripted failure of the n-th file on this half ("fileerror-file" before
    // its first byte, "fail-mid-file" after it), read once from the scenario.
    struct FileFault {
        unsigned long long file = 0;  // 0: none
        int code = 0;
        // The failure for this file; code 0 when none.
        Outcome on(unsigned long long number) const;
    };
    FileFault fileFault(const std::string& name) const;
    static bool offerable(const Scenario& sc);

    bool reportStats(const std::string& file, unsigned long long size, unsigned long long written);
    bool reportStop(const std::string& file, unsigned long long size);
    bool reportFileError(const std::string& file, const Outcome& why, unsigned long long written);
    // copied: how the writing side filled the file (null on a sending half).
    void recordMoved(const std::string& source, const std::string& target, unsigned long long bytes,
                     unsigned long long usec, const char* copied);
    // The source times of an OPEN frame that this job keeps; the others
    // UTIME_OMIT.
    void keptTimes(const Message& open, timespec times[2]) const;
    bool fileFinished(bool passed);
    bool scriptedSessionError();
    bool finish();
    unsigned long long elapsedUsec() const;

    const Options& opt_;
    const Scenario& sc_;
    Record& rec_;
    const std::string dir_;
    const bool peer_;
    // What the scenario scripts per file, read once.
    const FileFault fileErrorFault_, midFileFault_;
    // "change-mid-file": the n-th file longer than one chunk that this half
    // sends is written to after its first chunk (0: none).
    const unsigned long long midFileChange_;
    unsigned long long filesLongerThanChunk_ = 0;
    const bool offerable_;
    const long long fileDelayMs_, statsDelayMs_, chunkSize_;
    // "error-after-files" is set for this half.
    const bool sessionFault_;
    const std::string sessionId_ = std::to_string(getpid());  // every message carries it
    std::string userStr_, direction_, cookie_;
    int mgmt_ = -1, link_ = -1;
    int holdDepth_ = 0;
    std::string heldMgmt_, heldLink_;
    Reader mgmtReader_;
    FrameReader linkReader_;
    pid_t child_ = -1;
    int exitCode_ = 0;
    bool ready_ = false, byeReceived_ = false, stopRequested_ = false, paused_ = false;
    std::string rate_, minRate_, adaptive_, priority_;
    std::deque<Message> pendingStarts_;  // local half: START messages not begun
    std::deque<Frame> queued_;           // peer half: files to send and the stop, in order
    Frame startupFrame_;                 // the last hello, config or ready frame
    size_t window_ = 1;                  // how many files may be in flight
    bool localOnly_ = false;             // no peer half: the local half writes the destination itself
    FileWriter localWriter_;

    // The sending side: files in flight, oldest first, and the receiver's
    // results that came back for them, in the same order.
    std::deque<Outgoing> outgoing_;
    std::deque<Outcome> results_;
    bool goAhead_ = false;  // the receiver asked for the oldest offered file's bytes
    // When the last file was reported: a file's time runs from then or from
    // its offer, whichever is later, so files in flight together are not
    // counted twice.
    Clock::time_point lastSettled_;

    // The receiving side: files announced whose first frame has not been
    // taken, and those frames (OPEN or FAIL), each in the order sent.
    struct Expected {
        unsigned long long number;
        std::string destination;
    };
    std::deque<Expected> expected_;
    std::deque<Frame> inbox_;
    // The file being received.
    struct Incoming {
        bool active = false;
        unsigned long long number = 0, size = 0, written = 0;
        std::string destination;
        Outcome failed;
        bool statsSent = false;
        FileWriter writer;
        Clock::time_point begun;
        timespec times[2];
        int source = -1;  // the offered file, read here
        unsigned long long chunk = 0;
        const char* copied = kCopyLink;
        void closeSource() {
            if (source >= 0) ::close(source);
            source = -1;
        }
    } rx_;
    // Which of the source's times the receiving side keeps.
    bool keepAtime_ = false, keepMtime_ = false;

    unsigned long long transferBytes_ = 0, attempted_ = 0, passed_ = 0, failed_ = 0, copyUsec_ = 0;
    Clock::time_point start_ = Clock::now();
};

Half::~Half() {
    rx_.closeSource();
    rx_.writer.discard();
    localWriter_.discard();
    if (link_ >= 0) ::close(link_);
    link_ = -1;
    if (mgmt_ >= 0) ::close(mgmt_);
    reapPeer(kStopWaitMs);
}

unsigned long long Half::elapsedUsec() const {
    return (unsigned long long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                     start_)
        .count();
}

Message Half::base(const std::string& type) const {
    Message m(type);
    m.set("SessionId", sessionId_);
    m.set("UserStr", userStr_);
    return m;
}

Message Half::initMessage() const {
    Message init = base("INIT");
    init.set("User", opt_.user)
        .set("Host", opt_.host)
        .set("Direction", direction_)
        .set("Remote", peer_ ? "Yes" : "No")
        .set("Encryption", opt_.noEncryption ? "No" : "Yes")
        .set("Cipher", opt_.cipher)
        .set("Rate", rate_)
        .set("MinRate", minRate_)
        .set("Port", opt_.tcpPort)
        .set("Cookie", cookie_)
        .set("Token", getenvText("TAVELA_SCP_TOKEN"));
    return init;
}

bool Half::sendMgmt(const Message& m) {
    if (mgmt_ < 0) return false;
    std::string bytes = encode(m, false);
    rec_.line("sent", bytes);
    if (holdDepth_ > 0) {
        heldMgmt_ += bytes;
        return true;
    }
    if (!sendAll(mgmt_, bytes)) {
        rec_.line("note", "send failed");
        exitCode_ = kExitLost;
        return false;
    }
    return true;
}

void Half::hold() {
    if (holdDepth_++ == 0) rec_.hold();
}

bool Half::release() {
    if (--holdDepth_ > 0) return true;
    return flushHeld();
}

bool Half::flushHeld() {
    // The record describes what leaves, so it is written first.
    rec_.release();
    if (holdDepth_ > 0) rec_.hold();
    std::string mgmt, link;
    mgmt.swap(heldMgmt_);
    link.swap(heldLink_);
    if (!mgmt.empty() && !sendAll(mgmt_, mgmt)) {
        rec_.line("note", "send failed");
        exitCode_ = kExitLost;
        return false;
    }
    if (!link.empty() && (link_ < 0 || !sendAll(link_, link))) return linkLost();
    return true;
}

bool Half::writeFrame(char kind, const std::string& payload) {
    if (link_ < 0) return false;
    size_t len = payload.size() + 1;
    std::string bytes;
    std::string& out = holdDepth_ > 0 ? heldLink_ : bytes;
    out.reserve(out.size() + len + 4);
    out += (char)(len >> 24 & 0xFF);
    out += (char)(len >> 16 & 0xFF);
    out += (char)(len >> 8 & 0xFF);
    out += (char)(len & 0xFF);
    out += kind;
    out += payload;
    return holdDepth_ > 0 || sendAll(link_, bytes);
}

bool Half::pump(int timeoutMs) {
    for (;;) {
        // What came in one read is handled in one turn: its records and
        // answers leave together.
        hold();
        bool ok = true;
        bool handled = false;
        std::string raw;
        Message m;
        while (ok && mgmt_ >= 0 && mgmtReader_.next(raw, m)) {
            rec_.line("received", raw);
            ok = handleMgmt(m);
            handled = true;
        }
        Frame f;
        for (int r; ok && link_ >= 0 && (r = linkReader_.next(f)) != 0;) {
            if (r < 0) {
                rec_.line("note", "broken link frame");
                ok = linkLost();
                break;
            }
            ok = handleFrame(f);
            handled = true;
        }
        if (!release() || !ok) return false;
        // Something to do now: the caller's work comes before more reading.
        if (handled || (rx_.source >= 0 && !paused_)) timeoutMs = 0;
        // Nothing leaves later than this half goes to sleep.
        if (timeoutMs != 0 && holdDepth_ > 0 && !flushHeld()) return false;
        pollfd p[2];
        nfds_t n = 0;
        if (mgmt_ >= 0) p[n++] = pollfd{mgmt_, POLLIN, 0};
        if (link_ >= 0) p[n++] = pollfd{link_, POLLIN, 0};
        if (n == 0) {
            exitCode_ = kExitLost;
            return false;
        }
        int r = poll(p, n, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;
        for (nfds_t i = 0; i < n; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = recv(p[i].fd, buf, sizeof buf, 0);
            if (got < 0 && errno == EINTR) continue;
            if (p[i].fd == mgmt_) {
                if (got <= 0) {
                    rec_.line("note", "connection closed by the controller");
                    exitCode_ = kExitLost;
                    return false;
                }
                mgmtReader_.feed(buf, (size_t)got);
            } else {
                if (got <= 0) {
                    if (!byeReceived_) return linkLost();
                    ::close(link_);
                    link_ = -1;
                    continue;
                }
                linkReader_.feed(buf, (size_t)got);
            }
        }
        timeoutMs = 0;  // take everything that is there, then go back to work
    }
}

bool Half::waitPumping(long long ms) {
    long long until = nowMs() + ms;
    for (long long left = ms; left > 0; left = until - nowMs())
        if (!pump((int)left)) return false;
    return true;
}

bool Half::sessionError(int code, const std::string& description) {
    Message e = base("ERROR");
    e.set("Code", (unsigned long long)code).set("Description", description);
    sendMgmt(e);
    exitCode_ = code;
    return false;
}

// A half that cancels sends the word and leaves at once; leaving with our
// frames unread resets the link, and a write of ours can fail on that before we
// have read the word, which still waits in the socket. Whether it is there.
bool Half::cancelWaiting() {
    if (link_ < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t got = recv(link_, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        linkReader_.feed(buf, (size_t)got);
    }
    Frame f;
    for (int r; (r = linkReader_.next(f)) > 0;)
        if (f.kind == kCancel) return true;
    return false;
}

bool Half::linkLost() {
    if (cancelWaiting()) return cancelled(false);
    if (link_ >= 0) ::close(link_);
    link_ = -1;
    rx_.closeSource();
    rx_.writer.discard();
    if (!ready_) {
        rec_.line("note", "peer half did not start");
        return sessionError(kExitPeerStart, peer_ ? "the local half went away" : "the peer half did not start");
    }
    rec_.line("note", "peer half lost");
    return sessionError(kExitPeerLost, "Peer aborted session");
}

bool Half::cancelled(bool tellOther) {
    rec_.line("note", "cancel");
    if (tellOther) writeFrame(kCancel, std::string());
    rx_.closeSource();
    rx_.writer.discard();
    return sessionError(kCodeCancelled, "Cancelled by user");
}

bool Half::handleMgmt(const Message& m) {
    if (m.type == "CANCEL") return cancelled(true);
    if (m.type == "RATE") {
        rate_ = m.get("Rate");
        minRate_ = m.get("MinRate");
        if (m.has("Adaptive")) adaptive_ = m.get("Adaptive");
        if (m.has("Priority")) priority_ = m.get("Priority");
        paused_ = rate_ == "0" && minRate_ == "0";
        // The peer half sends the files of a pull job: it pauses with us.
        if (!peer_ && ready_ && !localOnly_ && !sendFrame(kPause, paused_ ? "1" : "0")) return false;
        Message n = base("NOTIFICATION");
        n.set("Rate", rate_).set("MinRate", minRate_).set("Adaptive", adaptive_).set("Priority", priority_);
        return sendMgmt(n);
    }
    if (peer_) return true;  // files and stops come from the local half
    if (m.type == "START") {
        if (stopRequested_) {
            rec_.line("note", "start refused");
            return true;
        }
        pendingStarts_.push_back(m);
    } else if (m.type == "DONE") {
        stopRequested_ = true;
        if (m.get("Operation") == "Linger") rec_.line("note", "linger");
    }
    return true;
}

bool Half::handleFrame(const Frame& f) {
    switch (f.kind) {
    case kCancel: return cancelled(false);
    case kResult: {
        Message m = unpack(f.payload);
        results_.push_back(failure(std::atoi(m.get("Code").c_str()), m.get("Description")));
        return true;
    }
    case kBye: byeReceived_ = true; return true;
    case kPause: paused_ = f.payload == "1"; return true;
    case kGo: goAhead_ = true; return true;
    case kCopied:
        // For the oldest file without a result: the receiver's current one.
        if (results_.size() < outgoing_.size())
            outgoing_[results_.size()].peerCopied = std::strtoull(f.payload.c_str(), nullptr, 10);
        return true;
    case kReady:
        ready_ = true;
        startupFrame_ = f;
        return true;
    case kFile:
        if (peer_ && !sending()) {
            // The peer half stands for the remote host's transfer server,
            // which takes the remote side's paths below the user's docroot.
            Message file = unpack(f.payload);
            expected_.push_back(Expected{std::strtoull(file.get("Number").c_str(), nullptr, 10),
                                         sc_.folder(key("remote-root")) + file.get("Destination")});
            return true;
        }
        queued_.push_back(f);
        return true;
    case kStop: queued_.push_back(f); return true;
    // The current file's frames are taken at once: its bytes come only after
    // it began (they follow the OPEN, or the receiver asked for them), perhaps
    // behind the first frames of later files, which wait in the inbox.
    case kData:
    case kEnd:
        if (rx_.active) return receiveFrame(f);
        inbox_.push_back(f);
        return true;
    case kFail:
        if (rx_.active && frameNumber(f) == rx_.number) return receiveFrame(f);
        inbox_.push_back(f);
        return true;
    case kOpen: inbox_.push_back(f); return true;
    default: startupFrame_ = f; return true;
    }
}

Half::FileFault Half::fileFault(const std::string& name) const {
    std::istringstream spec(sc_.text(key(name)));
    FileFault fault;
    spec >> fault.file >> fault.code;
    return fault;
}

Outcome Half::FileFault::on(unsigned long long number) const {
    if (file == 0 || file != number) return Outcome();
    return failure(code ? code : 1, "scripted failure");
}

void Half::keptTimes(const Message& open, timespec times[2]) const {
    const bool keep[2] = {keepAtime_ && open.has("AtimeSec"), keepMtime_ && open.has("MtimeSec")};
    const char* names[2][2] = {{"AtimeSec", "AtimeNsec"}, {"MtimeSec", "MtimeNsec"}};
    for (int i = 0; i < 2; ++i) {
        times[i].tv_sec = keep[i] ? (time_t)std::strtoll(open.get(names[i][0]).c_str(), nullptr, 10) : 0;
        times[i].tv_nsec = keep[i] ? std::strtol(open.get(names[i][1]).c_str(), nullptr, 10) : UTIME_OMIT;
    }
}

bool Half::reportStats(const std::string& file, unsigned long long size, unsigned long long written) {
    Message st = base("STATS");
    st.set("File", file)
        .set("Size", size)
        .set("Written", written)
        .set("TransferBytes", transferBytes_)
        .set("FileBytes", transferBytes_)
        .set("Elapsedusec", elapsedUsec())
        .set("Rate", rate_)
        .set("Loss", "0");
    return sendMgmt(st);
}

bool Half::reportStop(const std::string& file, unsigned long long size) {
    Message stop = base("STOP");
    stop.set("File", file)
        .set("Size", size)
        .set("Written", size)
        .set("TransferBytes", transferBytes_)
        .set("FileBytes", transferBytes_)
        .set("Elapsedusec", elapsedUsec());
    return sendMgmt(stop);
}

bool Half::reportFileError(const std::string& file, const Outcome& why, unsigned long long written) {
    Message f = base("FILEERROR");
    f.set("File", file)
        .set("Code", (unsigned long long)why.code)
        .set("Description", why.description)
        .set("Written", written)
        .set("TransferBytes", transferBytes_)
        .set("Elapsedusec", elapsedUsec());
    return sendMgmt(f);
}

void Half::recordMoved(const std::string& source, const std::string& target, unsigned long long bytes,
                       unsigned long long usec, const char* copied) {
    copyUsec_ += usec;
    rec_.line("file-source", source);
    rec_.line("file-target", target);
    rec_.line("file-bytes", std::to_string(bytes));
    rec_.line("file-usec", std::to_string(usec));
    if (copied) rec_.line("file-copy", copied);
}

// After each file this half finished: the counters and the scripted session
// error.
bool Half::fileFinished(bool passed) {
    if (passed)
        ++passed_;
    else
        ++failed_;
    return scriptedSessionError();
}

// "error-after-files n code [text]": once this half has finished n files
// (0: right after SESSION) it sends ERROR and ends.
bool Half::scriptedSessionError() {
    if (!sessionFault_) return true;
    std::istringstream spec(sc_.text(key("error-after-files")));
    unsigned long long n = 0;
    int code = 1;
    std::string description;
    spec >> n >> code;
    std::getline(spec, description);
    if (passed_ + failed_ != n) return true;
    size_t b = description.find_first_not_of(' ');
    rec_.line("note", "scripted session error");
    return sessionError(code, b == std::string::npos ? std::string() : description.substr(b));
}

bool Half::deliver(char kind, const std::string& payload) {
    if (!localOnly_) return sendFrame(kind, payload);
    // No peer half: the local half writes the destination itself.
    Outcome out;
    if (kind == kData) out = localWriter_.write(payload.data(), payload.size());
    if (kind == kEnd) out = localWriter_.commit();
    if (kind == kFail) localWriter_.discard();
    if (!out.ok()) localWriter_.discard();
    if (kind == kEnd || kind == kFail || !out.ok()) results_.push_back(kind == kFail ? Outcome{1, std::string()} : out);
    return true;
}

bool Half::offerable(const Scenario& sc) {
    // These faults act between two chunks, so the chunks must pass one by one.
    for (const char* name :
         {"stats-delay-ms", "fail-mid-file", "peer-fail-mid-file", "change-mid-file", "peer-change-mid-file"})
        if (sc.has(name)) return false;
    return true;
}

bool Half::mayOffer() const { return offerable_; }

bool Half::mayOverlap() const {
    if (localOnly_ || !mayOffer()) return false;
    // These count the files one by one or wait before each.
    for (const char* name :
         {"file-delay-ms", "fileerror-file", "peer-fileerror-file", "error-after-files", "peer-error-after-files"})
        if (sc_.has(name)) return false;
    return true;
}

bool Half::statsUpTo(Outgoing& o, unsigned long long target) {
    hold();
    bool ok = true;
    while (ok && (o.written < o.size || o.first)) {
        const unsigned long long take = std::min(o.chunk, o.size - o.written);
        if (o.written + take > target) break;
        o.written += take;
        transferBytes_ += take;
        o.first = false;
        ok = reportStats(o.reported, o.size, o.written);
        if (take == 0) break;
    }
    return release() && ok;
}

// Reads len bytes unless the file ends first; the bytes read.
size_t readFull(int fd, char* data, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, data + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    return got;
}

bool Half::offerFile(unsigned long long number, const std::string& source, const std::string& destination) {
    ++attempted_;
    if (fileDelayMs_ > 0 && !waitPumping(fileDelayMs_)) return false;
    Outgoing o;
    o.number = number;
    o.source = source;
    o.destination = destination;
    o.reported = localOnly_ && !sending() ? destination : source;
    o.begun = Clock::now();
    o.mine = fileErrorFault_.on(number);
    struct stat st {};
    if (!acceptablePath(source)) o.mine = failure(kCodeOutside, "File location is outside 'docroot' hierarchy");
    if (o.mine.ok()) {
        // Not blocking: a named pipe is refused below, not waited on.
        o.in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (o.in.fd < 0 || fstat(o.in.fd, &st) != 0 || !S_ISREG(st.st_mode))
            o.mine = failure(kCodeNoFile, "No such file or directory");
    }
    if (o.mine.ok() && localOnly_) o.mine = localWriter_.open(destination);
    if (!o.mine.ok()) {
        Message x("FAIL");
        x.set("Number", number).set("Code", (unsigned long long)o.mine.code).set("Description", o.mine.description);
        outgoing_.push_back(std::move(o));
        return deliver(kFail, pack(x));
    }
    o.size = (unsigned long long)st.st_size;
    o.chunk = (unsigned long long)std::min<long long>((long long)kMaxChunk, std::max<long long>(1, chunkSize_));
    Message open("OPEN");
    open.set("Number", number)
        .set("Size", o.size)
        .set("AtimeSec", (unsigned long long)st.st_atim.tv_sec)
        .set("AtimeNsec", (unsigned long long)st.st_atim.tv_nsec)
        .set("MtimeSec", (unsigned long long)st.st_mtim.tv_sec)
        .set("MtimeNsec", (unsigned long long)st.st_mtim.tv_nsec);
    if (localOnly_) {
        timespec times[2];
        keptTimes(open, times);
        localWriter_.setTimes(times);
    }
    // Offered: the receiver reads the file where it lies when it can see it,
    // so its bytes need not pass through the link.
    o.offered = !localOnly_ && mayOffer();
    if (o.offered) {
        while (paused_)
            if (!pump(-1)) return false;
        open.set("Path", source)
            .set("Device", (unsigned long long)st.st_dev)
            .set("Inode", (unsigned long long)st.st_ino)
            .set("Chunk", o.chunk);
    }
    outgoing_.push_back(std::move(o));
    if (!deliver(kOpen, pack(open))) return false;
    // Not offered: its bytes follow at once.
    return outgoing_.back().offered || streamFile(outgoing_.back());
}

bool Half::streamFile(Outgoing& o) {
    const long long statsDelay = statsDelayMs_;
    const Outcome midFile = midFileFault_.on(o.number);
    std::string buf(localOnly_ ? 0 : (size_t)o.chunk, '\0');
    // This is the only file in flight without a result: a result before its
    // end means the receiver gave up early.
    while (results_.empty() && (o.written < o.size || o.first)) {
        while (paused_)
            if (!pump(-1)) return false;
        if (!results_.empty()) break;
        const size_t take = (size_t)std::min(o.chunk, o.size - o.written);
        if (localOnly_) {
            Outcome out = take > 0 ? localWriter_.copyFrom(o.in.fd, o.written, take, o.copied) : Outcome();
            if (!out.ok()) {
                // As the link's receiver would: the file failed on the writing side.
                localWriter_.discard();
                results_.push_back(out);
                break;
            }
        } else {
            if (readFull(o.in.fd, &buf[0], take) != take) {
                o.mine = failure(kCodeReadError, "Disk read error");
                break;
            }
            if (take > 0 && !deliver(kData, buf.substr(0, take))) return false;
        }
        o.written += take;
        transferBytes_ += take;
        o.first = false;
        if (!reportStats(o.reported, o.size, o.written)) return false;
        if (statsDelay > 0 && !waitPumping(statsDelay)) return false;
        if (!pump(0)) return false;
        // Only a file with more to send after its first chunk is changed
        // during its transfer; the others do not count.
        if (midFileChange_ != 0 && o.written == take && o.written < o.size && ++filesLongerThanChunk_ == midFileChange_)
            changeSource(o);
        if (!midFile.ok()) {
            o.mine = midFile;
            break;
        }
        if (take == 0) break;
    }
    if (!o.mine.ok()) {
        Message x("FAIL");
        x.set("Number", o.number).set("Code", (unsigned long long)o.mine.code).set("Description", o.mine.description);
        return deliver(kFail, pack(x));
    }
    return !results_.empty() || deliver(kEnd, std::string());
}

void Half::changeSource(const Outgoing& o) const {
    // A user's edit while the file is on its way: bytes the receiver already
    // has (its first chunk) and a later modification time, as an editor's
    // save leaves them; what arrives is then neither the old file nor the
    // new one.
    Fd out;
    out.fd = ::open(o.source.c_str(), O_WRONLY | O_CLOEXEC);
    if (out.fd < 0) return;
    const std::string edit(std::min<unsigned long long>(kChangedBytes, o.size), 'E');
    const off_t at = 0;
    struct stat st {};
    if (::pwrite(out.fd, edit.data(), edit.size(), at) != (ssize_t)edit.size() || fstat(out.fd, &st) != 0) return;
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += kChangedSeconds;
    futimens(out.fd, times);
}

bool Half::settle(const Outcome& theirs) {
    Outgoing o = std::move(outgoing_.front());
    outgoing_.pop_front();
    const Clock::time_point now = Clock::now();
    const Clock::time_point from = std::max(o.begun, lastSettled_);
    lastSettled_ = now;
    const Outcome& why = !o.mine.ok() ? o.mine : theirs;
    if (!why.ok()) {
        if (!reportFileError(o.reported, why, o.written)) return false;
        return fileFinished(false);
    }
    // An offered file in place: the chunks not yet reported.
    if (!statsUpTo(o, o.size)) return false;
    if (!reportStop(o.reported, o.size)) return false;
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(now - from);
    recordMoved(o.source, o.destination, o.size, (unsigned long long)usec.count(), localOnly_ ? o.copied : nullptr);
    return fileFinished(true);
}

bool Half::senderWork() {
    if (!results_.empty()) {
        // The files that came back together are reported in one write.
        hold();
        bool ok = true;
        while (ok && !results_.empty() && !outgoing_.empty()) {
            const Outcome theirs = results_.front();
            results_.pop_front();
            ok = settle(theirs);
        }
        results_.clear();  // a result without a file in flight is dropped
        if (!release() || !ok) return false;
    }
    if (outgoing_.empty()) return true;
    Outgoing& oldest = outgoing_.front();
    if (goAhead_) {
        goAhead_ = false;
        return streamFile(oldest);
    }
    return !oldest.offered || statsUpTo(oldest, oldest.peerCopied);
}

bool Half::receiveBegin(unsigned long long number, const std::string& destination) {
    ++attempted_;
    rx_.active = true;
    rx_.number = number;
    rx_.size = rx_.written = 0;
    rx_.destination = destination;
    rx_.statsSent = false;
    rx_.copied = kCopyLink;
    rx_.closeSource();
    rx_.begun = std::chrono::steady_clock::now();
    for (timespec& t : rx_.times) t = timespec{0, UTIME_OMIT};
    rx_.failed = fileErrorFault_.on(number);
    if (rx_.failed.ok()) rx_.failed = rx_.writer.open(destination);
    return true;
}

bool Half::receiveFrame(const Frame& f) {
    if (!rx_.active) {
        rec_.line("note", "file frame without a file");
        return true;
    }
    if (f.kind == kOpen) {
        Message open = unpack(f.payload);
        rx_.size = std::strtoull(open.get("Size").c_str(), nullptr, 10);
        keptTimes(open, rx_.times);
        if (!open.has("Path")) return true;
        // Offered: read it where it lies when it is the sender's very file,
        // else ask for its bytes over the link.
        if (rx_.failed.ok() && mayOffer()) rx_.source = openOffered(open);
        if (rx_.source < 0) return sendFrame(kGo, std::string());
        rx_.chunk = std::max(1ull, std::strtoull(open.get("Chunk").c_str(), nullptr, 10));
        return true;
    }
    if (f.kind == kData) {
        if (rx_.failed.ok()) {
            rx_.failed = rx_.writer.write(f.payload.data(), f.payload.size());
            rx_.written += f.payload.size();
            transferBytes_ += f.payload.size();
            rx_.statsSent = true;
            if (!reportStats(rx_.destination, rx_.size, rx_.written)) return false;
            if (rx_.failed.ok()) rx_.failed = midFileFault_.on(rx_.number);
            if (!rx_.failed.ok()) rx_.writer.discard();
        }
        return true;
    }
    Outcome senderFailure;
    if (f.kind == kFail) {
        Message m = unpack(f.payload);
        senderFailure = failure(std::atoi(m.get("Code").c_str()), m.get("Description"));
    }
    return receiveEnd(senderFailure);
}

int Half::openOffered(const Message& open) const {
    const std::string path = open.get("Path");
    if (!acceptablePath(path)) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    // Another host's file of the same name is not the one offered.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::to_string(st.st_dev) != open.get("Device") ||
        std::to_string(st.st_ino) != open.get("Inode") || (unsigned long long)st.st_size != rx_.size) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Half::copyPiece() {
    const unsigned long long pieceChunks = std::max(1ull, kCopyPiece / rx_.chunk);
    const unsigned long long take = std::min(rx_.size - rx_.written, pieceChunks * rx_.chunk);
    const char* copied = kCopyKernel;
    if (take > 0) rx_.failed = rx_.writer.copyFrom(rx_.source, rx_.written, take, copied);
    if (rx_.failed.ok()) {
        rx_.copied = copied;
        // One STATS per chunk, as if the chunks had come over the link.
        hold();
        bool ok = true;
        for (unsigned long long done = 0; ok && done < take;) {
            const unsigned long long part = std::min(rx_.chunk, take - done);
            done += part;
            rx_.written += part;
            transferBytes_ += part;
            rx_.statsSent = true;
            ok = reportStats(rx_.destination, rx_.size, rx_.written);
        }
        if (!release() || !ok) return false;
        // The result that follows the last piece tells the rest.
        if (rx_.written < rx_.size) return sendFrame(kCopied, std::to_string(rx_.written));
    }
    rx_.closeSource();
    return receiveEnd(Outcome());
}

bool Half::beginNext(const Frame& first) {
    if (expected_.empty() || (first.kind != kOpen && first.kind != kFail)) {
        rec_.line("note", "file frame without a file");
        return true;
    }
    const Expected next = expected_.front();
    expected_.pop_front();
    return receiveBegin(next.number, next.destination) && receiveFrame(first);
}

bool Half::receiveWork(int timeoutMs) {
    hold();
    bool ok = true, worked = false;
    for (int files = 0; ok;) {
        if (!inbox_.empty()) {
            // The next file begins once the current one has ended; frames of
            // the current one that came before it began are taken first.
            const Frame& f = inbox_.front();
            const bool begins = !rx_.active && files < kBatchFiles;
            const bool current = rx_.active && (f.kind != kOpen && (f.kind != kFail || frameNumber(f) == rx_.number));
            if (begins || current) {
                const Frame taken = std::move(inbox_.front());
                inbox_.pop_front();
                ok = begins ? beginNext(taken) : receiveFrame(taken);
                files += begins;
                worked = true;
                continue;
            }
        }
        // An offered file whose rest copies in one piece ends in this turn.
        if (rx_.source >= 0 && !paused_ && rx_.size - rx_.written <= kCopyPiece) {
            ok = copyPiece();
            worked = true;
            continue;
        }
        break;
    }
    if (!release() || !ok) return false;
    // A larger file goes a piece at a time, the connections read in between.
    if (worked || (rx_.source >= 0 && !paused_)) return pump(0) && (rx_.source < 0 || paused_ || copyPiece());
    return pump(timeoutMs);
}

bool Half::receiveEnd(const Outcome& senderFailure) {
    rx_.active = false;
    rx_.closeSource();
    Outcome why = rx_.failed;
    if (!senderFailure.ok()) {
        rx_.writer.discard();
        why = senderFailure;
    } else if (why.ok()) {
        rx_.writer.setTimes(rx_.times);
        why = rx_.writer.commit();
    }
    Message k("RESULT");
    k.set("Code", (unsigned long long)why.code).set("Description", why.description);
    if (!sendFrame(kResult, pack(k))) return false;
    if (!why.ok()) {
        if (!reportFileError(rx_.destination, why, rx_.written)) return false;
        return fileFinished(false);
    }
    if (!rx_.statsSent && !reportStats(rx_.destination, rx_.size, rx_.written)) return false;
    if (!reportStop(rx_.destination, rx_.size)) return false;
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - rx_.begun);
    recordMoved(std::string(), rx_.destination, rx_.written, (unsigned long long)usec.count(), rx_.copied);
    return fileFinished(true);
}

bool Half::runFile(unsigned long long number, const std::string& source, const std::string& destination) {
    if (!localOnly_) {
        Message file("FILE");
        file.set("Number", number).set("Source", source).set("Destination", destination);
        if (!sendFrame(kFile, pack(file))) return false;
    }
    if (localOnly_ || sending()) return offerFile(number, source, destination);
    expected_.push_back(Expected{number, destination});
    return true;
}

bool Half::finish() {
    Message d = base("DONE");
    d.set("TransferBytes", transferBytes_)
        .set("FileBytes", transferBytes_)
        .set("Elapsedusec", elapsedUsec())
        .set("TransfersAttempted", attempted_)
        .set("TransfersPassed", passed_)
        .set("TransfersFailed", failed_)
        .set("TransfersSkipped", 0);
    rec_.line("copy-usec", std::to_string(copyUsec_));
    return sendMgmt(d);
}

bool Half::acceptPeer(int listener, const std::string& token, long long deadline) {
    while (nowMs() < deadline) {
        if (child_ > 0) {
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                rec_.line("note", "peer half exited before it connected");
                return false;
            }
        }
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Small frames go out at once: without this each file's last frame
        // waits for the peer's delayed acknowledgement.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The first frame must carry the token the peer half was handed.
        link_ = fd;
        linkReader_ = FrameReader();
        Frame hello;
        int got = 0;
        // A caller that says nothing is given up on, so the real one can come.
        const long long helloBy = std::min(deadline, nowMs() + kHelloWaitMs);
        while (got == 0 && nowMs() < helloBy) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            linkReader_.feed(buf, (size_t)n);
            got = linkReader_.next(hello);
        }
        if (got == 1 && hello.kind == kHello && hello.payload == token) return true;
        rec_.line("note", "link refused: wrong token");
        ::close(fd);
        link_ = -1;
    }
    rec_.line("note", "peer half did not connect in time");
    return false;
}

bool Half::startPeer() {
    std::vector<std::string> command = splitCommand(opt_.remoteCommand);
    if (command.empty()) return false;
    // The peer half is this program, found beside the local half.
    if (command[0].find('/') == std::string::npos) command[0] = dir_ + "/" + command[0];
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (listener < 0 || bind(listener, (sockaddr*)&sin, sizeof sin) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, (sockaddr*)&sin, &len) != 0) {
        if (listener >= 0) ::close(listener);
        rec_.line("note", "cannot listen for the peer half");
        return false;
    }
    const std::string token = randomToken();
    // An empty token would let any local process stand in for the peer.
    if (token.empty()) {
        ::close(listener);
        rec_.line("note", "no token for the peer half");
        return false;
    }
    command.push_back("--sync-peer=" + std::to_string(ntohs(sin.sin_port)));
    command.push_back("-u");
    command.push_back(userStr_ + ".peer");
    command.push_back("--host=" + opt_.host);
    command.push_back("--user=" + opt_.user);
    std::vector<std::string> args = command;
    if (sc_.flag("ssh-peer")) {
        std::string remote;
        for (const std::string& word : command) remote += (remote.empty() ? "" : " ") + shellQuote(word);
        args = {sc_.text("ssh-program", "/usr/bin/ssh"),   "-T", "-F", "/dev/null", "-p",
                opt_.tcpPort.empty() ? "22" : opt_.tcpPort};
        for (const std::string& keyFile : opt_.keys) {
            args.push_back("-i");
            args.push_back(keyFile);
        }
        for (const char* o : {"BatchMode=yes", "IdentitiesOnly=yes", "StrictHostKeyChecking=no",
                              "UserKnownHostsFile=/dev/null", "LogLevel=ERROR"}) {
            args.push_back("-o");
            args.push_back(o);
        }
        args.push_back((opt_.user.empty() ? std::string() : opt_.user + "@") + opt_.host);
        args.push_back(remote);
    }
    for (const std::string& a : args) rec_.line("peer-argv", a);
    int token_pipe[2];
    if (pipe2(token_pipe, O_CLOEXEC) != 0) {
        ::close(listener);
        return false;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
        // The token arrives on standard input; the other two streams go nowhere.
        if (token_pipe[0] == 0)
            fcntl(0, F_SETFD, 0);  // already standard input: keep it across exec
        else
            dup2(token_pipe[0], 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    ::close(token_pipe[0]);
    bool ok = child_ > 0;
    if (ok) {
        std::string line = token + "\n";
        ok = ::write(token_pipe[1], line.data(), line.size()) == (ssize_t)line.size();
    }
    ::close(token_pipe[1]);
    if (!ok) {
        ::close(listener);
        return false;
    }
    rec_.line("note", "peer half started");
    ok = acceptPeer(listener, token, nowMs() + sc_.number("link-timeout-ms", kDefaultLinkTimeoutMs));
    ::close(listener);
    if (!ok) return false;
    Message config("CONFIG");
    config.set("Cookie", getenvText("TAVELA_SCP_COOKIE"))
        .set("Direction", direction_)
        .set("UserStr", userStr_)
        .set("PreserveAccessTime", keepAtime_ ? "Yes" : "No")
        .set("PreserveModificationTime", keepMtime_ ? "Yes" : "No");
    if (!sendFrame(kConfig, pack(config))) return false;
    long long deadline = nowMs() + sc_.number("link-timeout-ms", kDefaultLinkTimeoutMs);
    while (startupFrame_.kind != kReady) {
        if (nowMs() >= deadline) return false;
        if (!pump(100)) return false;
    }
    ready_ = true;
    rec_.line("note", "peer half ready");
    return true;
}

void Half::reapPeer(int waitMs) {
    if (child_ <= 0) return;
    long long until = nowMs() + waitMs;
    while (nowMs() < until) {
        if (waitpid(child_, nullptr, WNOHANG) == child_) {
            child_ = -1;
            return;
        }
        usleep(10000);
    }
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
}

int Half::runLocal() {
    if (sc_.has("exit-before-connect")) return (int)sc_.number("exit-before-connect", 1);
    if (opt_.mgmtPort.empty()) {
        rec_.line("note", "no management port");
        return kExitUsage;
    }
    mgmt_ = connectLoopback(opt_.mgmtPort);
    if (mgmt_ < 0) {
        rec_.line("note", "cannot connect to the management port");
        return kExitConnect;
    }
    userStr_ = opt_.userStr;
    direction_ = opt_.mode == "recv" ? "Receive" : "Send";
    keepAtime_ = opt_.preserveAccessTime;
    keepMtime_ = opt_.preserveModificationTime;
    cookie_ = sc_.has("send-cookie") ? sc_.text("send-cookie") : getenvText("TAVELA_SCP_COOKIE");
    rate_ = rateNumber(opt_.targetRate);
    minRate_ = rateNumber(opt_.minRate);
    if (!sendMgmt(initMessage())) return exitCode_;
    localOnly_ = opt_.remoteCommand.empty();
    if (localOnly_) {
        ready_ = true;
    } else if (!startPeer()) {
        if (exitCode_ == 0) sessionError(kExitPeerStart, "the peer half did not start");
        return exitCode_;
    }
    Message session = initMessage();
    session.type = "SESSION";
    session.set("Source", opt_.sourcePrefix).set("Destination", opt_.destination);
    if (!sendMgmt(session)) return exitCode_;
    if (!scriptedSessionError()) return exitCode_;
    window_ = mayOverlap() ? kWindowFiles : 1;
    unsigned long long number = 0;
    for (;;) {
        if (!senderWork()) return exitCode_;
        if (!pendingStarts_.empty() && inFlight() < window_) {
            // The files that may go now are announced in one write.
            const bool together = window_ > 1;
            if (together) hold();
            bool ok = true;
            while (ok && !pendingStarts_.empty() && inFlight() < window_) {
                const Message start = std::move(pendingStarts_.front());
                pendingStarts_.pop_front();
                ok = runFile(++number, start.get("Source"), start.get("Destination"));
            }
            if ((together && !release()) || !ok) return exitCode_;
        } else if (stopRequested_ && pendingStarts_.empty() && inFlight() == 0) {
            break;
        } else if (!receiveWork(-1)) {
            return exitCode_;
        }
    }
    rec_.line("note", "stop");
    if (!localOnly_) {
        if (!sendFrame(kStop, std::string())) return exitCode_;
        long long until = nowMs() + kStopWaitMs;
        while ((!byeReceived_ || link_ >= 0) && nowMs() < until)
            if (!pump((int)(until - nowMs()))) return exitCode_;
    }
    if (!finish()) return exitCode_;
    return 0;
}

int Half::runPeer() {
    if (sc_.has(key("exit-before-connect"))) return (int)sc_.number(key("exit-before-connect"), 1);
    // The token comes first on standard input.
    std::string token;
    long long deadline = nowMs() + kDefaultLinkTimeoutMs;
    while (nowMs() < deadline && token.size() < kMaxToken && (token.empty() || token.back() != '\n')) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(0, &c, 1) != 1) break;
        token += c;
    }
    if (!token.empty() && token.back() == '\n') token.pop_back();
    link_ = connectLoopback(opt_.syncPeerPort);
    if (link_ < 0) {
        rec_.line("note", "cannot connect to the local half");
        return kExitConnect;
    }
    if (!sendFrame(kHello, token)) return exitCode_;
    while (startupFrame_.kind != kConfig) {
        if (nowMs() >= deadline || !pump(100)) {
            rec_.line("note", "no configuration from the local half");
            return exitCode_ ? exitCode_ : kExitPeerStart;
        }
    }
    Message config = unpack(startupFrame_.payload);
    userStr_ = opt_.userStr;
    direction_ = config.get("Direction") == "Send" ? "Receive" : "Send";
    keepAtime_ = config.get("PreserveAccessTime") == "Yes";
    keepMtime_ = config.get("PreserveModificationTime") == "Yes";
    cookie_ = sc_.has(key("send-cookie")) ? sc_.text(key("send-cookie")) : config.get("Cookie");
    rate_ = rateNumber(opt_.targetRate);
    minRate_ = rateNumber(opt_.minRate);
    mgmt_ = connectLoopback(opt_.mgmtPort);
    if (mgmt_ < 0) {
        rec_.line("note", "cannot connect to the management port");
        return kExitConnect;
    }
    if (!sendMgmt(initMessage())) return exitCode_;
    Message session = initMessage();
    session.type = "SESSION";
    if (!sendMgmt(session)) return exitCode_;
    if (!sendFrame(kReady, std::string())) return exitCode_;
    ready_ = true;
    if (!scriptedSessionError()) return exitCode_;
    window_ = mayOverlap() ? kWindowFiles : 1;
    // The peer half stands for the remote host's transfer server, which
    // takes the remote side's paths below the user's docroot.
    const std::string root = sc_.folder(key("remote-root"));
    for (;;) {
        if (!senderWork()) return exitCode_;
        const bool fileNext = !queued_.empty() && queued_.front().kind == kFile;
        if (fileNext && inFlight() < window_) {
            // The files that may go now are offered in one write.
            const bool together = window_ > 1;
            if (together) hold();
            bool ok = true;
            while (ok && !queued_.empty() && queued_.front().kind == kFile && inFlight() < window_) {
                const Message file = unpack(queued_.front().payload);
                queued_.pop_front();
                const unsigned long long number = std::strtoull(file.get("Number").c_str(), nullptr, 10);
                ok = offerFile(number, root + file.get("Source"), root + file.get("Destination"));
            }
            if ((together && !release()) || !ok) return exitCode_;
        } else if (!fileNext && !queued_.empty() && inFlight() == 0) {
            break;  // the stop, after every file
        } else if (!receiveWork(-1)) {
            return exitCode_;
        }
    }
    rec_.line("note", "stop");
    if (!finish()) return exitCode_;
    sendFrame(kBye, std::string());
    return 0;
}

}  // namespace

bool isSyncMode(const Options& opt) { return opt.subprocessMode || !opt.syncPeerPort.empty(); }

int runSync(const Options& opt, const Scenario& sc, Record& rec, const std::string& dir) {
    rec.line("half", opt.syncPeerPort.empty() ? "local" : "peer");
    Half half(opt, sc, rec, dir);
    return half.run();
}

}  // namespace tvcp
